// The list file's records: code, catalog number and value text, CR LF on disk
// through the list stream.
#include "list/list.h"

#include <cstdio>
#include <cstring>

#include "base/runwide.h"

namespace catalist {

const char* skipblanks(const char* text) {
    while (*text != '\0' && static_cast<unsigned char>(*text) <= 0x20) ++text;
    return text;
}

void listrec(const char* cat, std::int16_t code, const char* text) {
    if (testonly != 0) return;
    // "%3d %9s ", formatted by hand: this runs for every record of the run.
    std::array<char, 40> head;
    std::size_t n = 0;
    if (code >= 0 && code <= 99) {
        head[0] = ' ';
        head[1] = code >= 10 ? static_cast<char>('0' + code / 10) : ' ';
        head[2] = static_cast<char>('0' + code % 10);
        head[3] = ' ';
        n = 4;
    } else {
        n = static_cast<std::size_t>(std::snprintf(head.data(), head.size(), "%3d ", code));
    }
    std::size_t len = std::strlen(cat);
    for (std::size_t i = len; i < 9; ++i) head[n++] = ' ';
    dwrite(head.data(), n, listfile);
    dwrite(cat, len, listfile);
    dputc(' ', listfile);
    dputs(skipblanks(text), listfile);
    dputc('\n', listfile);
}

}  // namespace catalist
