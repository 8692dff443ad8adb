// Header blocks: the first block of a file, the further blocks behind it, and
// the recovery point of fatal header errors. Owns curfield.
#include "check/check.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runwide.h"
#include "lex/lex.h"

namespace catalist {

thread_local constinit std::int16_t curfield = T_OTHER;
thread_local constinit errorhook onerror = nullptr;

namespace {

// The innermost recovery point of this thread (hdrguard's), or null.
thread_local constinit sigjmp_buf* recovery = nullptr;

const char* fieldname(std::int16_t field) {
    switch (field) {
    case T_TITLE:
        return "title";
    case T_VERSION:
        return "version";
    case T_DATE:
        return "date";
    case T_DESCRIPTION:
        return "description";
    case T_KEYWORDS:
        return "keywords";
    case T_SYSTEM:
        return "operating systems";
    case T_FILENAME:
        return "filename";
    case T_WARNINGS:
        return "warnings";
    case T_CRC:
        return "crck";  // sic: the field name as printed
    case T_SEEALSO:
        return "see-also";
    case T_AUTHORS:
        return "authors";
    case T_COMPILERS:
        return "compilers";
    case T_REFERENCES:
        return "references";
    default:
        return nullptr;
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
        // A fixed buffer, not a string: nothing of this frame may need a
        // destructor when it is jumped over. The texts are short; a longer
        // one is cut, not overrun.
        std::array<char, 256> text;
        if (name != nullptr)
            std::snprintf(text.data(), text.size(), "%s in %s field", msg, name);
        else
            std::snprintf(text.data(), text.size(), "%s", msg);
        onerror(code, text.data());
    }
    if (recovery == nullptr) {  // a reader run outside hdrguard: a fault of the caller
        std::fputs("hdrerror outside a block reader\n", stderr);
        std::abort();
    }
    siglongjmp(*recovery, 1);
}

std::int16_t hdrguard(void (*reader)()) {
    // The recovery point. hdrerror comes back here by a jump, not by
    // unwinding, so the rule is: no object with a destructor lives in any
    // frame between this one and hdrerror's. The readers of the checker keep
    // their state in globals and fixed buffers, and tests/houserules.sh
    // refuses a string, container, smart pointer or try block in them; the
    // jump is then what a throw caught here would be, without the unwinder.
    // The signal mask is neither saved nor restored: no system call.
    sigjmp_buf here;
    sigjmp_buf* outer = recovery;
    recovery = &here;
    if (sigsetjmp(here, 0) != 0) {
        recovery = outer;
        return 0;
    }
    try {
        reader();
    } catch (...) {
        recovery = outer;  // what else a reader throws (runend, bad_alloc) goes on past here
        throw;
    }
    recovery = outer;
    return -1;
}

std::int16_t scanheader() {
    curfield = T_OTHER;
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
    // After a fatal error in the first block no further block is read.
    if (hdrguard(blockbody) == 0) return -1;
    while (nextheader() == -1) {}
    return -1;
}

std::int16_t nextheader() {
    curfield = T_OTHER;
    if (scantoken() != T_COMOPEN) return 0;
    if (scantoken() != T_HEADER) return 0;
    say("\n                ...and another");
    if (scantoken() != T_COLON) {
        say(" ...No colon after header keywork");  // sic
        return 0;
    }
    return hdrguard(blockbody);  // an abandoned further block ends the chain
}

}  // namespace catalist
