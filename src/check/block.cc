// Header blocks: the first block of a file, the further blocks behind it, and
// the recovery point of fatal header errors. Owns curfield.
#include "check/check.h"

#include <array>
#include <cstring>
#include <string>

#include "lex/lex.h"
#include "base/runwide.h"

namespace catalist {

thread_local constinit std::int16_t curfield = T_OTHER;
thread_local constinit errorhook onerror = nullptr;

namespace {

const char* fieldname(std::int16_t field) {
    switch (field) {
    case T_TITLE: return "title";
    case T_VERSION: return "version";
    case T_DATE: return "date";
    case T_DESCRIPTION: return "description";
    case T_KEYWORDS: return "keywords";
    case T_SYSTEM: return "operating systems";
    case T_FILENAME: return "filename";
    case T_WARNINGS: return "warnings";
    case T_CRC: return "crck";  // sic: the field name as printed
    case T_SEEALSO: return "see-also";
    case T_AUTHORS: return "authors";
    case T_COMPILERS: return "compilers";
    case T_REFERENCES: return "references";
    default: return nullptr;
    }
}

// From the catalog number through the comment closer: the part that the first
// and the further blocks share.
void blockbody() {
    scancatno();
    // " %9s" without the printf machinery: this line is printed for every header.
    std::array<char, 1 + 9 + std::tuple_size_v<decltype(catno)>> out;
    std::size_t n = std::strlen(catno.data()), len = 1;
    out[0] = ' ';
    for (std::size_t pad = n < 9 ? 9 - n : 0; pad > 0; --pad) out[len++] = ' ';
    std::memcpy(out.data() + len, catno.data(), n);
    sayraw(out.data(), len + n);
    scantoken();  // the ';' that scancatno left
    while (isattr(scantoken()) == T_ATTRIBUTE) scanattr(lasttok);
    if (lasttok != T_COMCLOSE) hdrerror(5, "Header must end with comment delimiter");
}

}  // namespace

void printerror(int code, const char* msg) {
    say("\n        Error %d: %s", code, msg);
    if (onerror != nullptr) onerror(code, msg);
}

void hdrerror(std::int16_t code, const char* msg) {
    const char* name = fieldname(curfield);
    if (name != nullptr)
        say("\n               %3d: %s in %s field", code, msg, name);
    else
        say("\n               %3d: %s", code, msg);
    if (onerror != nullptr) {
        std::string text = msg;
        if (name != nullptr) text = text + " in " + name + " field";
        onerror(code, text.c_str());
    }
    throw hdrabort{};
}

std::int16_t scanheader() {
    curfield = T_OTHER;
    try {
        if (scantoken() != T_COMOPEN) {
            say(" ...File doesn't begin with comment");
            return 0;
        }
        if (scantoken() != T_HEADER) {
            say(" ...First comment isn't header ");
            return 0;
        }
        say(" ...Processing header");
        if (scantoken() != T_COLON) {
            say(" ...No colon after header keywork");  // sic: "keywork" is the exact text
            return 0;
        }
        blockbody();
    } catch (const hdrabort&) {
        return -1;  // after a fatal error in the first block no further block is read
    }
    while (nextheader() == -1) {
    }
    return -1;
}

std::int16_t nextheader() {
    curfield = T_OTHER;
    try {
        if (scantoken() != T_COMOPEN) return 0;
        if (scantoken() != T_HEADER) return 0;
        say("\n                ...and another");
        if (scantoken() != T_COLON) {
            say(" ...No colon after header keywork");  // sic
            return 0;
        }
        blockbody();
        return -1;
    } catch (const hdrabort&) {
        return 0;  // an abandoned further block ends the chain
    }
}

}  // namespace catalist
