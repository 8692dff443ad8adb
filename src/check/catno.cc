// The catalog number: read as raw text up to its ';', matched against
// ZEB<disk><separator><file>, stored in catno in its normal form.
#include "check/check.h"

#include <cstdio>

#include "base/runwide.h"
#include "lex/lex.h"

namespace catalist {

thread_local constinit std::array<char, 20> catno{};

namespace {

inline constexpr std::size_t RAWMAX = 510;  // characters read in search of the ';'

}  // namespace

void scancatno() {
    dosin& in = srcfile;  // once: the source stream is each thread's own
    std::array<char, RAWMAX> raw;
    std::size_t n = 0;
    for (std::size_t reads = 0;; ++reads) {
        if (reads == RAWMAX) hdrerror(73, "no semicolon following cat no.");
        int c = dgetc(in);
        if (c == ';') break;
        raw[n++] = tobyte(c);  // the end reads as 0xFF
    }
    dungetc(';', in);

    // The match count is the number of pattern items matched in order: the
    // letters Z, E, B, the disk number, the separator, the file number.
    std::int16_t disk = 0, file = 0;
    int sep = 0;
    auto match = [&]() -> int {
        if (n == 0) return -1;
        std::size_t pos = 0;
        int count = 0;
        for (char letter : {'Z', 'E', 'B'}) {
            pos = skipscanblanks(raw.data(), n, pos);
            if (pos == n || raw[pos] != letter) return count;
            ++pos;
            ++count;
        }
        if (!scannum(raw.data(), n, pos, disk)) return count;
        if (pos == n) return 4;
        sep = static_cast<unsigned char>(raw[pos++]);
        if (!scannum(raw.data(), n, pos, file)) return 5;
        return 6;
    };
    int count = match();
    if (count != 6) {
        trace("\nfscanf returns %d", count);
        trace("\nfscanf returns %d %d %d", disk, sep, file);
        hdrerror(71, "Bad catalog number");
    }
    if (disk < 100) printerror(72, "ZEB disks begin at 100!");
    if (file > 99) printerror(74, "File number greater than 100.");
    if (sep != '.') printerror(75, "Period separates disk and file no.");
    // "ZEB%03d.%02d": at most 16 characters, so it always fits.
    std::size_t len = 3;
    catno[0] = 'Z';
    catno[1] = 'E';
    catno[2] = 'B';
    len += putnum(catno.data() + len, disk, 3);
    catno[len++] = '.';
    len += putnum(catno.data() + len, file, 2);
    catno[len] = '\0';
}

}  // namespace catalist
