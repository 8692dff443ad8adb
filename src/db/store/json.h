// A small JSON reader for the messages of catadb lsp: a value tree of one
// message, its strings as bytes. What catadb writes as JSON it writes with
// jsonstr (text.h). No database here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace catadb {

enum class jtype : unsigned char { null, boolean, number, string, array, object };

// A JSON value. A string holds its bytes (escapes decoded, UTF-8; a lone
// surrogate \uDC80 to \uDCFF is the byte 0x80 to 0xFF, as a client that
// carries undecodable bytes escapes them, any other lone one U+FFFD); a
// number and a boolean hold their text as written. An array's elements are
// in items; an object's values are in items, their names in keys.
struct jvalue {
    jtype type = jtype::null;
    std::string text;
    std::vector<jvalue> items;
    std::vector<std::string> keys;

    // The member name of an object, or nullptr (also for another type).
    const jvalue* get(const char* name) const;
};

// The most arrays and objects nested in one another that jparse takes.
inline constexpr int JDEPTH = 100;

// Reads one JSON value of s from at on (blanks around it skipped) into v;
// at is left after it. -1, or 0 with why when s holds no valid value there.
std::int16_t jparse(const std::string& s, std::size_t& at, jvalue& v, std::string& why);

// v written as JSON again (an id sent back as it came).
std::string jtext(const jvalue& v);

// The integer of a number value without fraction or exponent that fits a
// long long: -1 and n, else 0.
std::int16_t jint(const jvalue* v, long long& n);

// The string of a value, or "" when it is not one.
const std::string& jstr(const jvalue* v);

}  // namespace catadb
