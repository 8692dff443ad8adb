// Expansion of one file specification into the names of the files it matches,
// and the number fields of scanned text.
#include "run/run.h"

#include <new>

namespace catalist {

bool scannum(const char* text, std::size_t end, std::size_t& pos, std::int16_t& value) {
    std::size_t p = pos;
    while (p < end && isscanblank(static_cast<unsigned char>(text[p]))) ++p;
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

std::vector<std::string> expandspec(const std::string& spec) {
    try {
        return dirsearch(spec);
    } catch (const std::bad_alloc&) {
        return {};  // a name list that cannot be built matches nothing
    }
}

}  // namespace catalist
