// The JSON reader of catadb lsp: values, strings with their escapes (bytes
// that are not UTF-8 carried as lone surrogates), what is refused, and the
// nesting limit at JDEPTH and JDEPTH + 1.
#include <gtest/gtest.h>

#include <string>

#include "db/store/json.h"

namespace catadb {
namespace {

// Drives jparse, which reads one value from a position in a text, returns -1 on success or 0 with
// a reason in why, and on success moves the position past the value. The position is input as well
// as output, so it is set back to 0 before the next text. jint, jstr and jtext then look at the
// parsed tree.
TEST(jparse, stringsandescapes) {
    struct row {
        const char* name;
        std::string in, bytes;
    };
    // A surrogate pair joins into one code point: d83d gives 0x3d << 10, de00 gives 0x200, and
    // with 0x10000 added that is 0x1F600, four bytes in UTF-8. The lone low surrogate carries a
    // raw byte, dce9 - dc00 = e9, while the lone high one becomes U+FFFD.
    const row rows[] = {
        {"plain", "\"abc\"", "abc"},
        {"simple escapes", R"("a\"b\\c\/d\n\t\r\b\f")", "a\"b\\c/d\n\t\r\b\f"},
        {"BMP escape", R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
        {"surrogate pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {"lone low surrogate: a byte", R"("caf\udce9")", "caf\xe9"},
        {"lone high surrogate", R"("\ud83dx")",
         "\xef\xbf\xbd"
         "x"},
        {"raw UTF-8 kept", "\"\xc3\xa9\"", "\xc3\xa9"},
        {"raw byte that is not UTF-8 kept", "\"\xe9\"", "\xe9"},
        {"NUL escape", R"("a\u0000b")", std::string("a\0b", 3)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        jvalue v;
        std::string why;
        std::size_t at = 0;
        ASSERT_EQ(-1, jparse(r.in, at, v, why)) << why;
        EXPECT_EQ(jtype::string, v.type);
        EXPECT_EQ(r.bytes, v.text);
        EXPECT_EQ(r.in.size(), at);
    }
}

TEST(jparse, messagesandwhatisrefused) {
    jvalue v;
    std::string why;
    std::size_t at = 0;
    const std::string msg = R"( {"jsonrpc":"2.0","id":-12,"method":"x","params":{"a":[1,2.5e3,true,null]}} tail)";
    ASSERT_EQ(-1, jparse(msg, at, v, why));
    EXPECT_EQ(msg.size() - 4, at);  // after the value and the blank behind it
    long long id = 0;
    EXPECT_EQ(-1, jint(v.get("id"), id));
    EXPECT_EQ(-12, id);
    EXPECT_EQ("x", jstr(v.get("method")));
    const jvalue* a = v.get("params")->get("a");
    ASSERT_EQ(4u, a->items.size());
    // The value is 2500, a whole number, so it is the spelling with fraction and exponent that
    // jint refuses.
    EXPECT_EQ(0, jint(&a->items[1], id));  // 2.5e3 is no integer
    EXPECT_EQ(jtype::boolean, a->items[2].type);
    // jtext adds no blanks and keeps the order of members and the spelling of numbers, so the
    // result is the input without its leading blank and the tail.
    EXPECT_EQ(R"({"jsonrpc":"2.0","id":-12,"method":"x","params":{"a":[1,2.5e3,true,null]}})", jtext(v));
    const char* bad[] = {"",  "{",  "{\"a\"}", "{\"a\":1,}", "[1 2]",     "\"open", "01",
                         "-", "1.", "tru",     R"("\x")",    R"("\u12")", "{1:2}"};
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        at = 0;
        EXPECT_EQ(0, jparse(b, at, v, why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(jparse, nestedtojdepth) {
    jvalue v;
    std::string why;
    std::size_t at = 0;
    std::string deep = std::string(JDEPTH, '[') + std::string(JDEPTH, ']');
    EXPECT_EQ(-1, jparse(deep, at, v, why));
    at = 0;
    std::string deeper = std::string(JDEPTH + 1, '[') + std::string(JDEPTH + 1, ']');
    EXPECT_EQ(0, jparse(deeper, at, v, why));
    EXPECT_EQ("nested too deeply", why);
}

}  // namespace
}  // namespace catadb
