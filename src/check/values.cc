// The single-value readers: VERSION, DATE, CRC and FILENAME. Each leaves in
// lexval the text to list and returns -1, or returns 0 for a bad value.
#include "check/check.h"

#include <cstdio>
#include <cstring>

#include "base/runwide.h"
#include "lex/lex.h"

namespace catalist {

namespace {

inline bool isdecimal(int c) { return c >= '0' && c <= '9'; }

inline int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline constexpr std::size_t DATEMAX = 251;  // characters read in search of the ';'

}  // namespace

std::int16_t scanversion() {
    fillex();
    // A position past the end of the lexeme is neither a digit nor a period.
    // The lexeme may hold a NUL, so its end is what fillex stored.
    std::size_t len = lexlen;
    auto at = [len](std::size_t i) { return i < len ? static_cast<unsigned char>(lexval[i]) : 0; };
    if (!isdecimal(at(0))) {
        printerror(95, "version number must begin with digit");
        return 0;
    }
    if (at(1) == '.') {
        if (!isdecimal(at(2))) {
            printerror(90, "digit must follow '.' in version number");
            return 0;
        }
        if (isdecimal(at(3)) && isdecimal(at(4))) {
            printerror(91, "only two digits may follow '.' in version number");
            return 0;
        }
        return -1;
    }
    if (at(2) == '.') {
        if (!isdecimal(at(3))) {
            printerror(92, "digit must follow '.' in version number");
            return 0;
        }
        if (isdecimal(at(4)) && isdecimal(at(5))) {
            printerror(93, "only two digits may follow '.' in version number");
            return 0;
        }
        return -1;
    }
    printerror(94, "version number must contain period");
    return 0;
}

std::int16_t scandate() {
    dosin& in = srcfile;  // once: the source stream is each thread's own
    std::array<char, DATEMAX + 1> raw;
    std::size_t n = 0;
    for (;;) {
        if (n == DATEMAX) {
            printerror(55, "unable to find date terminator");
            return 0;
        }
        int c = dgetc(in);
        raw[n++] = tobyte(c);  // the end reads as 0xFF
        if (c == ';') break;
    }
    raw[n] = '\0';
    dungetc(';', in);
    if (debug != 0) trace("scanning /%s/ in date\n", raw.data());  // tested here: once a date

    // month "/" day "/" year; the count is the number of items matched in order.
    std::int16_t month = 0, day = 0, year = 0;
    auto slash = [&](std::size_t& pos) {
        pos = skipscanblanks(raw.data(), n, pos);
        if (pos == n || raw[pos] != '/') return false;
        ++pos;
        return true;
    };
    auto match = [&]() {
        std::size_t pos = 0;
        if (!scannum(raw.data(), n, pos, month)) return 0;
        if (!slash(pos)) return 1;
        if (!scannum(raw.data(), n, pos, day)) return 2;
        if (!slash(pos)) return 3;
        if (!scannum(raw.data(), n, pos, year)) return 4;
        return 5;
    };
    int count = match();
    trace("fscanf returns %d with %d %d %d\n", count, month, day, year);
    if (count != 5) return 0;
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    if (year >= 51 && year <= 99) year = static_cast<std::int16_t>(year + 1900);
    // "%02d/%02d/%04d"
    std::size_t len = putnum(lexval.data(), month, 2);
    lexval[len++] = '/';
    len += putnum(lexval.data() + len, day, 2);
    lexval[len++] = '/';
    len += putnum(lexval.data() + len, year, 4);
    lexval[len] = '\0';
    return -1;
}

std::int16_t scancrc() {
    dosin& in = srcfile;  // once: the source stream is each thread's own
    int c = dgetc(in);
    while (isscanblank(c)) c = dgetc(in);
    if (c < 0) return 0;
    bool prefix = false, digits = false, minus = false;
    std::uint32_t value = 0;
    if (c == '0') {
        c = dgetc(in);
        if (c == 'x' || c == 'X') {
            prefix = true;  // 0x alone is the value 0
            c = dgetc(in);
        } else {
            digits = true;
        }
    }
    if (!digits && (c == '+' || c == '-')) {
        minus = c == '-';
        c = dgetc(in);
    }
    for (int d = hexval(c); d >= 0; d = hexval(c)) {
        value = (value * 16 + static_cast<std::uint32_t>(d)) & 0xFFFF;
        digits = true;
        c = dgetc(in);
    }
    dungetc(c, in);
    if (!digits && !prefix) return 0;
    if (minus) value = (0x10000 - value) & 0xFFFF;
    // "%04X" of a value below 0x10000: four upper-case hexadecimal digits.
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) lexval[static_cast<std::size_t>(i)] = hex[(value >> (12 - 4 * i)) & 0xF];
    lexval[4] = '\0';
    return -1;
}

std::int16_t scanfilename() {
    fillex();
    return -1;
}

}  // namespace catalist
