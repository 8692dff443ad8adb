// The list file's records: code, catalog number and value text, CR LF on disk
// through the list stream.
#include "list/list.h"

#include <cstdio>
#include <cstring>

#include "run/run.h"

namespace catalist {

const char* skipblanks(const char* text) {
    while (*text != '\0' && static_cast<unsigned char>(*text) <= 0x20) ++text;
    return text;
}

void listrec(const char* cat, std::int16_t code, const char* text) {
    if (testonly != 0) return;
    std::array<char, 40> head;
    int n = std::snprintf(head.data(), head.size(), "%3d %9s ", code, cat);
    if (n > 0) dwrite(head.data(), static_cast<std::size_t>(n), listfile);
    dputs(skipblanks(text), listfile);
    dputc('\n', listfile);
}

}  // namespace catalist
