// Token codes: the classes of header lexemes. They are also the list file's
// record codes, a file format: never renumber.
#pragma once

#include <cstdint>

namespace catalist {

inline constexpr std::int16_t T_WORD = 0;
inline constexpr std::int16_t T_COMOPEN = 1;
inline constexpr std::int16_t T_HEADER = 2;
inline constexpr std::int16_t T_ATTRIBUTE = 3;  // never from scantoken: isattr's class
inline constexpr std::int16_t T_COMCLOSE = 4;
inline constexpr std::int16_t T_TITLE = 5;
inline constexpr std::int16_t T_VERSION = 6;
inline constexpr std::int16_t T_DATE = 7;
inline constexpr std::int16_t T_DESCRIPTION = 8;
inline constexpr std::int16_t T_KEYWORDS = 9;
inline constexpr std::int16_t T_SYSTEM = 10;
inline constexpr std::int16_t T_FILENAME = 11;
inline constexpr std::int16_t T_WARNINGS = 12;
inline constexpr std::int16_t T_CRC = 13;
inline constexpr std::int16_t T_SEEALSO = 14;
inline constexpr std::int16_t T_AUTHORS = 15;
inline constexpr std::int16_t T_COMPILERS = 16;
inline constexpr std::int16_t T_REFERENCES = 17;
inline constexpr std::int16_t T_COMMA = 18;
inline constexpr std::int16_t T_ENDREF = 19;
inline constexpr std::int16_t T_REFAUTHORS = 20;  // never from scantoken: a reference's authors
inline constexpr std::int16_t T_REFTITLE = 21;    // never from scantoken: a reference's title
inline constexpr std::int16_t T_CITATION = 22;
inline constexpr std::int16_t T_CITETEXT = 23;  // never from scantoken: a reference's citation
inline constexpr std::int16_t T_COLON = 24;
inline constexpr std::int16_t T_TOOLONG = 25;  // never from scantoken: scanstring's overlong result
inline constexpr std::int16_t T_SEMI = 26;
inline constexpr std::int16_t T_QUOTE = 27;
inline constexpr std::int16_t T_OTHER = 28;

// The keywords, matched exactly and with case, and their codes.
struct keyword {
    const char* text;
    std::int16_t code;
};
inline constexpr keyword keywords[] = {
    {"HEADER", T_HEADER},           {"TITLE", T_TITLE},
    {"VERSION", T_VERSION},         {"DATE", T_DATE},
    {"DESCRIPTION", T_DESCRIPTION}, {"KEYWORDS", T_KEYWORDS},
    {"SYSTEM", T_SYSTEM},           {"FILENAME", T_FILENAME},
    {"WARNINGS", T_WARNINGS},       {"CRC", T_CRC},
    {"SEE-ALSO", T_SEEALSO},        {"AUTHORS", T_AUTHORS},
    {"COMPILERS", T_COMPILERS},     {"REFERENCES", T_REFERENCES},
    {"ENDREF", T_ENDREF},           {"CITATION", T_CITATION},
};

// The keyword of a code; the parts of a reference are written under the
// keywords AUTHORS, TITLE and CITATION. Empty for a code without one.
constexpr const char* keywordof(std::int16_t code) {
    if (code == T_REFAUTHORS) code = T_AUTHORS;
    if (code == T_REFTITLE) code = T_TITLE;
    if (code == T_CITETEXT) code = T_CITATION;
    for (const keyword& k : keywords)
        if (k.code == code) return k.text;
    return "";
}

}  // namespace catalist
