// Free-text values: one item up to ',' or ';', comma lists of items, and
// quoted strings of up to 15 lines. Each item and line is listed as read.
#include "check/check.h"

#include <cstring>

#include "base/runwide.h"
#include "lex/lex.h"
#include "list/format.h"
#include "list/list.h"

namespace catalist {

std::int16_t scanitem() {
    dosin& in = srcfile;  // once: the source stream is each thread's own
    int c;
    do {
        c = dgetc(in);
        lexval[0] = tobyte(c);
    } while (c >= 0 && iswhite(c) != 0);
    dungetc(c, in);

    // The item ends only at ',' or ';'. It also stops, as a bad item, at the
    // end of the data and when lexval is full, so nothing is written past it.
    std::size_t n = 0;
    bool ended = false;
    static constexpr bulkbytes plain(",;");
    for (;;) {
        // What stands in the buffer is taken at once, up to one short of the
        // end of lexval, where the limit below decides.
        std::size_t avail;
        const unsigned char* p = dpeek(in, avail);
        std::size_t k = 0, room = LEXSIZE - 2 - n, lim = avail < room ? avail : room;
        while (k < lim && plain.ok[p[k]]) ++k;
        std::memcpy(lexval.data() + n, p, k);
        dskip(in, k);
        n += k;
        c = dgetc(in);
        if (c < 0) break;
        lexval[n] = tobyte(c);
        if (c == ',' || c == ';') {
            ended = true;
            break;
        }
        if (++n == LEXSIZE - 1) {
            c = dgetc(in);
            if (c == ',' || c == ';') {
                ended = true;
            } else {
                dungetc(c, in);
            }
            break;
        }
    }
    lexval[n] = '\0';
    if (ended) dungetc(c, in);
    std::size_t len = n;  // a NUL inside the item is one of its characters
    if (debug != 0) trace("\nscanitem /%s/ %d", lexval.data(), static_cast<int>(len));  // tested here: once an item
    return (ended && len >= 1 && len <= ITEMMAX) ? -1 : 0;
}

std::int16_t scanlist(std::int16_t code) {
    for (;;) {
        if (scanitem() != -1) {
            printerror(30, "Item poorly formed");
            return 0;
        }
        listrec(catno.data(), code, lexval.data());
        if (scantoken() != T_COMMA) return -1;
    }
}

std::int16_t scanstring(std::int16_t code) {
    dosin& in = srcfile;  // once: the source stream is each thread's own
    if (scantoken() != T_QUOTE) printerror(51, "missing opening quote");
    std::array<char, 120> line;
    static constexpr bulkbytes text("\n\"");
    for (int lineno = 1;; ++lineno) {
        std::size_t n = 0;
        int reads = 0;
        bool closed = false;
        while (reads < LINEREADS) {
            // Text that stands in the buffer is taken at once.
            std::size_t avail;
            const unsigned char* p = dpeek(in, avail);
            std::size_t k = 0, room = static_cast<std::size_t>(LINEREADS - reads), lim = avail < room ? avail : room;
            while (k < lim && text.ok[p[k]]) ++k;
            std::memcpy(line.data() + n, p, k);
            dskip(in, k);
            n += k;
            reads += static_cast<int>(k);
            if (reads == LINEREADS) break;
            int c = dgetc(in);
            ++reads;
            if (c == '\n') break;
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\r') continue;
            line[n++] = tobyte(c);  // the end of the data is stored as 0xFF
        }
        line[n] = '\0';
        if (reads == LINEREADS) printerror(52, "string line over 80 chars -- missing end quote??");
        listrec(catno.data(), code, line.data());
        if (closed) return -1;
        if (lineno == STRLINES) return T_TOOLONG;
    }
}

}  // namespace catalist
