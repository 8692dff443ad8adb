// The header lexer: fillex reads one lexeme from the source stream into
// lexval, scantoken classifies it. Owns lexval and lasttok.
#include "lex/lex.h"

#include <cstring>

#include "base/runwide.h"

namespace catalist {

thread_local constinit std::array<char, LEXSIZE> lexval{};
thread_local constinit std::int16_t lasttok = 0;
thread_local constinit std::size_t lexlen = 0;

namespace {

inline int byteat(std::size_t i) { return static_cast<unsigned char>(lexval[i]); }

}  // namespace

namespace {

struct delimtable {
    std::array<unsigned char, 256> is{};
    constexpr delimtable() {
        for (int c : {0xFF, int{'/'}, int{'*'}, int{';'}, int{'"'}, int{','}, int{':'}, int{' '}, int{'\n'}, int{'\r'}})
            is[static_cast<std::size_t>(c)] = 1;
    }
};
constexpr delimtable delims;

}  // namespace

int isdelim(int c) { return delims.is[static_cast<std::size_t>(c & 0xFF)]; }

namespace {

inline bool delimat(std::size_t i) { return delims.is[static_cast<unsigned char>(lexval[i])] != 0; }

}  // namespace

bool scannum(const char* text, std::size_t end, std::size_t& pos, std::int16_t& value) {
    std::size_t p = skipscanblanks(text, end, pos);
    bool minus = false;
    if (p < end && (text[p] == '+' || text[p] == '-')) {
        minus = text[p] == '-';
        ++p;
    }
    if (p == end || text[p] < '0' || text[p] > '9') {
        pos = p;
        return false;
    }
    std::uint32_t v = 0;
    for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p)
        v = (v * 10 + static_cast<std::uint32_t>(text[p] - '0')) & 0xFFFF;
    if (minus) v = (0x10000 - v) & 0xFFFF;
    value = wrap16(v);
    pos = p;
    return true;
}

std::size_t putnum(char* out, std::int16_t v, int width) {
    char digits[6];
    int n = 0;
    unsigned u = v < 0 ? static_cast<unsigned>(-static_cast<int>(v)) : static_cast<unsigned>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    std::size_t len = 0;
    if (v < 0) {
        out[len++] = '-';
        --width;  // the sign counts in the width
    }
    for (int pad = width - n; pad > 0; --pad) out[len++] = '0';
    while (n > 0) out[len++] = digits[--n];
    return len;
}

void fillex() {
    dosin& in = srcfile;  // once: the source stream is each thread's own
    // The traces are tested here once a lexeme: this loop runs for every
    // character of every header.
    const bool tracing = debug != 0;
    if (tracing) trace("\nfillex entered");
    do {
        lexval[0] = tobyte(dgetc(in));
        if (tracing) trace("\n  getc=%02X", byteat(0));
    } while (iswhite(byteat(0)) != 0);
    if (tracing) trace("\nwhitespace loop passed");
    std::size_t n = 1;
    if (!delimat(0)) {
        // A word: read until a delimiter is stored or LEXMAX further characters
        // are; the last one stored goes back to the stream.
        // Runs of word characters that stand in the buffer are taken at once.
        static constexpr bulkbytes word("\xFF/*;\",: \n");
        for (std::size_t further = 0; further < LEXMAX;) {
            std::size_t avail;
            const unsigned char* p = dpeek(in, avail);
            std::size_t k = 0, room = LEXMAX - further, lim = avail < room ? avail : room;
            while (k < lim && word.ok[p[k]]) ++k;
            std::memcpy(lexval.data() + n, p, k);
            dskip(in, k);
            n += k;
            further += k;
            if (further == LEXMAX) break;
            lexval[n] = tobyte(dgetc(in));
            ++n;
            ++further;
            if (delimat(n - 1)) break;
        }
        --n;
        dungetc(byteat(n), in);
    }
    lexval[n] = '\0';
    lexlen = n;
    if (tracing) trace("\nfillex exited lexval = /%s/", lexval.data());
}

std::int16_t scantoken() {
    fillex();
    const bool tracing = debug != 0;
    if (tracing) trace("\nat scantoken start, lexval=/%s/", lexval.data());
    std::int16_t code = T_WORD;
    switch (lexval[0]) {
    case ';':
        code = T_SEMI;
        break;
    case ':':
        code = T_COLON;
        break;
    case '"':
        code = T_QUOTE;
        break;
    case ',':
        code = T_COMMA;
        break;
    // The look-ahead after '*' or '/' is consumed either way: never pushed back,
    // stored or traced. So "**/" gives T_OTHER, then '/', and the comment stays open.
    case '*':
        code = dgetc(srcfile) == '/' ? T_COMCLOSE : T_OTHER;
        break;
    case '/':
        code = dgetc(srcfile) == '*' ? T_COMOPEN : T_OTHER;
        break;
    default: {
        // The whole lexeme as a string (up to a NUL it may hold) against each
        // keyword of the same length.
        std::size_t len = std::strlen(lexval.data());
        for (const keyword& k : keywords) {
            if (std::strlen(k.text) == len && std::memcmp(lexval.data(), k.text, len) == 0) {
                code = k.code;
                break;
            }
        }
    }
    }
    lasttok = code;
    if (tracing) trace("\nscantoken returns %d /%s/", code, lexval.data());
    return code;
}

}  // namespace catalist
