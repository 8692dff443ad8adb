// Text as catadb stores and searches it: the UTF-8 and Latin-1 reading of
// bytes, the words of a value, and the query language of find with its
// translations for SQLite's FTS5 and PostgreSQL's tsquery.
#include "db/store/text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "db/store/foldtable.h"
#include "lex/tokens.h"

namespace catadb {

using namespace catalist;

// An entry's place here is its field's number: searchfieldof returns it, the cols lists hold it,
// and entryvector reads words[f] for it and starts the field's positions from it. A change of
// order therefore has to go together with searchfieldof and with whatever was built from the old
// numbers. The one-letter tags must stay distinct, since a lexeme is its tag and then its word,
// and the tag alone tells the fields apart.
const std::vector<searchfield> searchfields = {
    {"title", "title", 'A', 10, 'T'},      {"version", "version", 'D', 1, 'V'},
    {"date", "date", 'D', 1, 'D'},         {"description", "description", 'D', 1, 'S'},
    {"keywords", "keywords", 'B', 5, 'K'}, {"system", "system", 'D', 1, 'Y'},
    {"filename", "filename", 'D', 1, 'F'}, {"warnings", "warnings", 'D', 1, 'W'},
    {"crc", "crc", 'D', 1, 'C'},           {"see-also", "seealso", 'D', 1, 'L'},
    {"authors", "authors", 'C', 2, 'A'},   {"compilers", "compilers", 'D', 1, 'P'},
    {"references", "refs", 'D', 1, 'R'},
};

// The numbers are indexes into searchfields and must follow its order. The three codes of a
// reference share entry 12, so their words are searched as one field; -1 marks a code that belongs
// to no search field.
int searchfieldof(std::int16_t code) {
    switch (code) {
    case T_TITLE:
        return 0;
    case T_VERSION:
        return 1;
    case T_DATE:
        return 2;
    case T_DESCRIPTION:
        return 3;
    case T_KEYWORDS:
        return 4;
    case T_SYSTEM:
        return 5;
    case T_FILENAME:
        return 6;
    case T_WARNINGS:
        return 7;
    case T_CRC:
        return 8;
    case T_SEEALSO:
        return 9;
    case T_AUTHORS:
        return 10;
    case T_COMPILERS:
        return 11;
    case T_REFAUTHORS:
    case T_REFTITLE:
    case T_CITETEXT:
        return 12;
    default:
        return -1;
    }
}

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are none or are
// cut off by the end of s. i must be below s.size(). A 0 is what makes the callers read the byte
// as Latin-1.
std::size_t utf8len(const std::string& s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    // The lead byte gives the length: 0xC3 gives 2, 0xE2 gives 3. 0xC0 and 0xC1 could only begin
    // overlong forms and bytes above 0xF4 only values past U+10FFFF, so they get 0, as does a
    // continuation byte such as 0xA9.
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    // The remaining bad forms show in the second byte, which exists here because n is at least 2.
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // a surrogate
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // past U+10FFFF
    return n;
}

namespace {

// The most that one code point adds to a word: what it folds to (three code
// points at most, foldtable.py checks) spelt, and the NUL.
constexpr std::size_t WORDPART = 3 * 8 + 1;

// The code point at s[i] and its length in bytes, read as toutf8 reads it.
char32_t decode(const std::string& s, std::size_t i, std::size_t& n) {
    // A byte that begins no valid sequence counts as one character of its own value, so n is never
    // 0 on return and the callers' loops always move on.
    n = utf8len(s, i);
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n <= 1) {
        n = 1;
        return c;
    }
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 that is 3, then 3 << 6 | 0x29, which is U+00E9.
    char32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Appends the spelling of the folded code point c at p: an ASCII letter or
// digit as it is, any other as 'u', its code point in lower-case hex and 'u'
// again, so that no spelling runs into the next (U+0434 then '1' is
// u434u1, never U+4341). Returns the end.
char* spell(char32_t c, char* p) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
        return p;
    }
    static const char hex[] = "0123456789abcdef";
    // The loop below yields the digits lowest first, so they wait here to be written in reverse. A
    // code point has at most six hex digits; with the two 'u' that makes the 8 bytes per code
    // point that WORDPART counts on.
    char digits[8];
    int n = 0;
    for (; c != 0; c >>= 4) digits[n++] = hex[c & 0xF];
    *p++ = 'u';
    while (n > 0) *p++ = digits[--n];
    *p++ = 'u';
    return p;
}

// What a code point adds to a word, folded (foldtable.h): its spelling,
// "" for a mark that drops out (it neither ends nor begins a word), or
// nullptr for a character that separates words. units, when given, gets
// the number of code points it folds to.
const char* wordpart(char32_t cp, char (&buf)[WORDPART], std::size_t* units = nullptr) {
    // Set before the early returns, so an ASCII letter or digit counts as one. The count means
    // nothing when nullptr is returned.
    if (units != nullptr) *units = 1;
    if (cp < 0x80) {
        if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z')) {
            buf[0] = static_cast<char>(cp);
        } else if (cp >= 'A' && cp <= 'Z') {
            buf[0] = static_cast<char>(cp - 'A' + 'a');
        } else {
            return nullptr;
        }
        buf[1] = '\0';
        return buf;
    }
    // upper_bound finds the first run that starts after cp, so the one before it is the run that
    // holds cp. This needs start in ascending order, with a first entry no greater than any cp
    // that gets here.
    const char32_t* run = std::upper_bound(foldtable::start, foldtable::start + foldtable::RUNS, cp) - 1;
    // The run's value says what to do: 0 separates words, 1 keeps the code point as it is, 2 drops
    // it, and from 3 on it names a stretch of pool between two neighbours in at. A value of 5
    // spells pool[at[2]] up to, but not including, pool[at[3]].
    const std::uint16_t v = foldtable::value[run - foldtable::start];
    if (v == 0) return nullptr;
    char* p = buf;
    if (v == 1) {
        p = spell(cp, p);
    } else if (v > 2) {
        for (std::size_t k = foldtable::at[v - 3]; k < foldtable::at[v - 2]; ++k) p = spell(foldtable::pool[k], p);
    }
    if (units != nullptr) *units = v == 2 ? 0 : v == 1 ? 1 : foldtable::at[v - 2] - foldtable::at[v - 3];
    *p = '\0';
    return buf;
}

}  // namespace

// Appends cp in the shortest UTF-8 form, six bits to each continuation byte: U+00E9 becomes C3 A9.
// cp has to be a Unicode scalar value for the result to be valid UTF-8.
void pututf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

const char* foldjson() { return foldtable::JSON; }

// Copies each valid sequence and turns every other byte into the character of that number in
// Latin-1, so the two may be mixed in one text. "caf" and a final byte E9 gives "caf" and C3 A9,
// because E9 lacks its two continuation bytes. Text that is valid UTF-8 already comes back
// unchanged.
std::string toutf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8len(s, i);
        if (n > 0) {
            out.append(s, i, n);
            i += n;
        } else {
            // The cast to unsigned char comes first, since a signed char would be sign-extended to
            // a huge code point.
            pututf8(static_cast<unsigned char>(s[i]), out);
            ++i;
        }
    }
    return out;
}

std::string thousands(long long n) {
    // The digits of the magnitude, as unsigned: -LLONG_MIN has no long long.
    unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    const std::string digits = std::to_string(m);
    std::string o = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, that one included, are a multiple of
        // three: 1234567 gets one at i = 1 (six left) and at i = 4 (three left), giving 1,234,567.
        // The test on i keeps a comma from leading the number.
        if (i > 0 && (digits.size() - i) % 3 == 0) o += ',';
        o += digits[i];
    }
    return o;
}

// Only exactly 1 takes the singular; 0 and negative numbers take the plural.
std::string counted(long long n, const char* one, const char* many) {
    return thousands(n) + " " + (n == 1 ? one : many);
}

// Returns s as a JSON string with its quotes. Valid UTF-8 passes through as it is, so the result
// is valid UTF-8 whatever bytes s holds.
std::string jsonstr(const std::string& s) {
    std::string o = "\"";
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = utf8len(s, i);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c == '\n') {
            o += "\\n";
        } else if (c == '\r') {
            o += "\\r";
        } else if (c == '\t') {
            o += "\\t";
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            // The whole sequence is taken at once; the continue skips the single step that the
            // one-byte cases share.
            o.append(s, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return o + "\"";
}

// Appends the folded words of text to out with one blank between words: "Foo-Bar 2" adds "foo bar
// 2". out is not cleared, so several texts can be gathered in it, and the first word of a later
// text never runs into the last of the one before.
void addwords(const std::string& text, std::string& out) {
    bool inword = false;
    char buf[WORDPART];
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 0;
        char32_t cp = decode(text, i, n);
        i += n;
        const char* part = wordpart(cp, buf);
        if (part == nullptr) {
            inword = false;
            continue;
        }
        // A mark that drops out leaves inword alone: the letters on both sides of it stay one
        // word, and at the start of a text it causes no blank.
        if (*part == '\0') continue;
        if (!inword && !out.empty()) out += ' ';
        inword = true;
        out += part;
    }
}

namespace {

// Relies on the form addwords gives an empty string: single blanks between words, none at either
// end. Text without a searchable character gives an empty list.
std::vector<std::string> splitwords(const std::string& text) {
    std::string w;
    addwords(text, w);
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < w.size()) {
        std::size_t to = w.find(' ', from);
        if (to == std::string::npos) to = w.size();
        out.push_back(w.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

// The characters of the longest word of text, counted as addwords folds
// them (a mark that drops out counts none, a letter that folds to three
// counts three): at most 8 bytes each as the words spell them.
std::size_t longestword(const std::string& text) {
    std::size_t longest = 0, run = 0, units = 0;
    char buf[WORDPART];
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 0;
        char32_t cp = decode(text, i, n);
        i += n;
        // A separator ends the run, while a dropped mark adds 0 and lets it go on.
        run = wordpart(cp, buf, &units) != nullptr ? run + units : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// One piece of a query as typed, before OR is resolved and the pieces are sorted into q.all and
// q.none.
struct item {
    bool orop = false, neg = false, quoted = false;
    std::string raw;
    term t;
};

// The cast keeps bytes from 0x80 up from being negative, and so blank, where char is signed.
// Control characters count as blanks too.
bool blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

namespace {

// Whether text, between blanks, is one catalog number: ZEB in any case, an
// optional '-', digits, '.', digits, within the range of the numbers.
bool catnoquery(const std::string& text, std::int16_t& disk, std::int16_t& file) {
    std::size_t i = 0, n = text.size();
    while (i < n && blank(text[i])) ++i;
    while (n > i && blank(text[n - 1])) --n;
    // The shortest number, such as ZEB1.2, has six characters, so the fixed reads here and the
    // test for '-' stay within the text. Setting bit 0x20 puts an ASCII letter in lower case.
    if (n - i < 6 || (text[i] | 0x20) != 'z' || (text[i + 1] | 0x20) != 'e' || (text[i + 2] | 0x20) != 'b')
        return false;
    i += 3;
    bool neg = text[i] == '-';
    if (neg) ++i;
    long v[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        std::size_t from = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            // Digits past the cap are skipped but not added, so v stays at 999999 or less and
            // cannot overflow, and it is still too large for the range test below.
            if (v[k] < 100000) v[k] = v[k] * 10 + (text[i] - '0');
            ++i;
        }
        if (i == from) return false;
        // The '.' is required, and consumed, only after the first number; the second must run to
        // the end of the text.
        if (k == 0 && (i >= n || text[i++] != '.')) return false;
    }
    if (i != n) return false;
    long d = neg ? -v[0] : v[0];
    if (d < -32768 || d > 32767 || v[1] > 32767) return false;
    disk = static_cast<std::int16_t>(d);
    file = static_cast<std::int16_t>(v[1]);
    return true;
}

}  // namespace

// Returns -1 when q is ready and 0 with the reason in why when the query cannot be run. Terms are
// appended to q, so it should come in empty. q.all becomes a list of groups that must all match,
// each group a list of alternatives joined by OR; q.none holds the terms that must not match.
std::int16_t parsequery(const std::vector<std::string>& args, query& q, std::string& why) {
    std::string text;
    for (const std::string& a : args) text += a + ' ';
    // A catalog number is noted beside the word search, not instead of it: ZEB-12.3 sets q.number
    // and is also parsed below as the phrase zeb 12 3.
    q.number = catnoquery(text, q.disk, q.file);
    std::vector<item> items;
    for (std::size_t i = 0; i < text.size();) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        item it;
        // '-' negates only when something follows it directly. A lone '-' becomes an item without
        // words and is dropped later.
        if (text[i] == '-' && i + 1 < text.size() && !blank(text[i + 1])) {
            it.neg = true;
            ++i;
        }
        if (text[i] == '"') {
            std::size_t end = text.find('"', i + 1);
            // A quote left open runs to the end of the text. As the arguments were joined first, a
            // phrase may also span several of them.
            if (end == std::string::npos) end = text.size();
            it.quoted = true;
            it.raw = text.substr(i + 1, end - i - 1);
            i = end + 1;
            if (i < text.size() && text[i] == '*') {
                it.t.prefix = true;
                ++i;
            }
        } else {
            std::size_t end = i;
            while (end < text.size() && !blank(text[end]) && text[end] != '"') ++end;
            it.raw = text.substr(i, end - i);
            i = end;
            // The '*' can stay in raw, since addwords takes it for a separator.
            if (!it.raw.empty() && it.raw.back() == '*') it.t.prefix = true;
        }
        // Only a bare upper-case OR is the operator; or, "OR" in quotes and -OR are words.
        it.orop = !it.neg && !it.quoted && it.raw == "OR";
        if (longestword(it.raw) > WORDCHARS) {
            why = "a word of more than " + std::to_string(WORDCHARS) + " characters";
            return 0;
        }
        // One item can give several words even without quotes: see-also becomes see and also,
        // which ftsterm and tsterm then search as a phrase.
        it.t.words = splitwords(it.raw);
        items.push_back(std::move(it));
    }
    // OR joins the terms beside it; anywhere else it is the word "or".
    std::vector<item> terms;
    bool join = false;
    for (std::size_t k = 0; k < items.size(); ++k) {
        item& it = items[k];
        if (it.orop) {
            // OR needs a term before it and an item other than OR after it. In a OR OR b the first
            // OR fails this and is searched as a word, the second joins it to b: a and (or, b).
            bool between = !terms.empty() && k + 1 < items.size() && !items[k + 1].orop;
            if (between) {
                join = true;
                continue;
            }
        }
        // join survives a skipped item, so a OR * b still joins a and b. After a OR * nothing is
        // left to join, and a stands alone.
        if (it.t.words.empty()) continue;  // nothing searchable: "*", "^-+"
        // join is set only once terms has an entry, so back() is valid. Refusing a negated
        // neighbour also ensures that the last group of q.all is the one holding the term before
        // the OR, which the next step extends.
        if (join && (it.neg || terms.back().neg)) {
            why = "a word with '-' cannot stand beside OR";
            return 0;
        }
        if (join) {
            q.all.back().push_back(it.t);
        } else if (it.neg) {
            q.none.push_back(it.t);
        } else {
            q.all.push_back({it.t});
        }
        join = false;
        terms.push_back(std::move(it));
    }
    if (q.all.empty()) {
        why = q.none.empty() ? "no word to search for" : "only words with '-': no word to search for";
        return 0;
    }
    // Negated words count towards the limit as well, and each word of a phrase counts.
    std::size_t words = 0;
    for (const item& it : terms) words += it.t.words.size();
    if (words > QUERYWORDS) {
        why = "more than " + std::to_string(QUERYWORDS) + " words";
        return 0;
    }
    return -1;
}

namespace {

// The quotes make FTS5 take words such as and, or and not as text, and several words as a phrase.
// Words made by addwords hold only a-z and 0-9, so nothing needs escaping. A prefix term reads
// "foo ba" *, where the star applies to the last word.
std::string ftsterm(const term& t) {
    std::string s = "\"";
    for (std::size_t i = 0; i < t.words.size(); ++i) s += (i > 0 ? " " : "") + t.words[i];
    return s + (t.prefix ? "\" *" : "\"");
}

// A term in the fields tags (one letter each): the words tagged with one
// of them, a phrase within one field.
std::string tsterm(const term& t, const std::string& tags) {
    // Each tag gets its own copy of the term, joined by |. The words see also with the tags TK
    // give (('Tsee' <-> 'Talso') | ('Ksee' <-> 'Kalso')). The outer brackets keep a & or ! set
    // before the term from binding to its first part only.
    std::string s;
    for (char tag : tags) {
        std::string one;
        for (std::size_t i = 0; i < t.words.size(); ++i) {
            one += (i > 0 ? " <-> '" : "'") + std::string(1, tag) + t.words[i] + "'";
            if (t.prefix && i + 1 == t.words.size()) one += ":*";
        }
        if (!s.empty()) s += " | ";
        s += t.words.size() > 1 && tags.size() > 1 ? "(" + one + ")" : one;
    }
    return t.words.size() > 1 || tags.size() > 1 ? "(" + s + ")" : s;
}

// Writes q.all with each group in brackets, so the OR inside a group holds together whatever andop
// is. The query language comes in through the two operators and termof; q.none is left to the
// callers.
template <class F>
std::string groups(const query& q, const char* andop, const char* orop, F termof) {
    std::string s;
    for (const std::vector<term>& g : q.all) {
        if (!s.empty()) s += andop;
        s += "(";
        for (std::size_t i = 0; i < g.size(); ++i) s += (i > 0 ? orop : "") + termof(g[i]);
        s += ")";
    }
    return s;
}

}  // namespace

// The query a OR b c -d becomes (("a" OR "b") AND ("c")) NOT ("d"). NOT in FTS5 takes two
// operands, so q.all must not be empty, which parsequery ensures. Empty cols means all columns;
// otherwise a column filter such as {title keywords} is put before the whole expression.
std::string ftsmatch(const query& q, const std::vector<int>& cols) {
    std::string s = groups(q, " AND ", " OR ", ftsterm);
    if (!q.none.empty()) {
        std::string n;
        for (const term& t : q.none) n += (n.empty() ? "" : " OR ") + ftsterm(t);
        s = "(" + s + ") NOT (" + n + ")";
    }
    if (cols.empty()) return s;
    std::string spec = "{";
    for (int c : cols)
        spec += std::string(spec.size() > 1 ? " " : "") + searchfields[static_cast<std::size_t>(c)].column;
    return spec + "} : (" + s + ")";
}

// The fields are chosen by the tags that go before each word, and empty cols takes every tag. With
// negatives false the terms of q.none are left out, so the text then matches more than the query
// asks for.
std::string tsquerytext(const query& q, const std::vector<int>& cols, bool negatives) {
    std::string tags;
    for (std::size_t f = 0; f < searchfields.size(); ++f) {
        if (cols.empty() || std::find(cols.begin(), cols.end(), static_cast<int>(f)) != cols.end()) {
            tags += searchfields[f].tag;
        }
    }
    auto termof = [&tags](const term& t) { return tsterm(t, tags); };
    std::string s = groups(q, " & ", " | ", termof);
    if (negatives) {
        for (const term& t : q.none) s += " & !" + termof(t);
    }
    return s;
}

}  // namespace catadb

namespace catadb {

namespace {

constexpr std::uint16_t LASTPOS = 16382;  // the highest word position PostgreSQL keeps
constexpr std::size_t MAXPOS = 256;       // positions it keeps of one lexeme

// The weight sits in the top two bits above a 14-bit position, A highest, so weights compare as
// numbers after >> 14. Position 3 with weight A is 0xC003.
std::uint16_t weightbits(char w) {
    return static_cast<std::uint16_t>((w == 'A' ? 3 : w == 'B' ? 2 : w == 'C' ? 1 : 0) << 14);
}

}  // namespace

// words[f] holds the words of field f in the form addwords makes, and n must not exceed the number
// of searchfields. out is replaced, not extended, and comes out sorted by lexeme for vectortext
// and vectorbinary.
void entryvector(const std::string* words, std::size_t n, std::vector<vecword>& out) {
    // Every word with its field's tag, position and weight, sorted; then each
    // lexeme once with its positions, as PostgreSQL's own input keeps them.
    // The words are read where they stand (a lexeme is its tag, then its
    // word), and the list is kept from entry to entry.
    struct occ {
        std::string_view word;
        char tag;
        std::uint16_t wp;  // position and weight
    };
    // The entries view into words of the current call, so whatever an earlier call left must be
    // cleared before use; only the memory is reused.
    thread_local std::vector<occ> all;
    all.clear();
    for (std::size_t f = 0; f < n; ++f) {
        const std::string& w = words[f];
        std::uint32_t p = static_cast<std::uint32_t>(f * BAND + 1);
        std::uint16_t weight = weightbits(searchfields[f].weight);
        for (std::size_t from = 0; from < w.size();) {
            std::size_t to = w.find(' ', from);
            if (to == std::string::npos) to = w.size();
            // p goes on counting in 32 bits while the stored position stops at LASTPOS, so the
            // words of a long field stay searchable though their order is lost there.
            std::uint16_t pos = static_cast<std::uint16_t>(p < LASTPOS ? p : LASTPOS);
            all.push_back({std::string_view(w).substr(from, to - from), searchfields[f].tag,
                           static_cast<std::uint16_t>(pos | weight)});
            ++p;
            from = to + 1;
        }
    }
    // Equal lexemes must end up side by side, as the loop below compares only with the last one
    // written. Their positions ascend, so the limit of MAXPOS keeps the earliest.
    std::sort(all.begin(), all.end(), [](const occ& a, const occ& b) {
        if (a.tag != b.tag) return a.tag < b.tag;
        int c = a.word.compare(b.word);
        return c != 0 ? c < 0 : (a.wp & 0x3FFF) < (b.wp & 0x3FFF);
    });
    out.clear();
    for (const occ& o : all) {
        const std::uint16_t wp = o.wp;
        if (out.empty() || out.back().lexeme[0] != o.tag || std::string_view(out.back().lexeme).substr(1) != o.word) {
            out.push_back({std::string(1, o.tag), {}});
            out.back().lexeme.append(o.word);
        }
        std::vector<std::uint16_t>& ps = out.back().pos;
        if (ps.size() == MAXPOS || (!ps.empty() && (ps.back() & 0x3FFF) == LASTPOS && (wp & 0x3FFF) != LASTPOS)) {
            continue;
        }
        // Tags are distinct, so one lexeme comes from one field, and its positions repeat only at
        // LASTPOS, where the cap puts every later word. One entry stands for them all.
        if (!ps.empty() && (ps.back() & 0x3FFF) == (wp & 0x3FFF)) {
            if ((wp >> 14) > (ps.back() >> 14)) ps.back() = wp;  // the greater weight stays
            continue;
        }
        ps.push_back(wp);
    }
}

// Writes PostgreSQL's text form of a tsvector, as in 'Tfoo':1A,7A. The lexemes are not escaped,
// which holds for words of letters and digits only. The weight bits index wl, so 3 gives A.
void vectortext(const std::vector<vecword>& v, std::string& out) {
    static const char wl[] = "DCBA";
    for (const vecword& w : v) {
        if (!out.empty()) out += ' ';
        out += '\'';
        out += w.lexeme;
        out += "\'";
        for (std::size_t i = 0; i < w.pos.size(); ++i) {
            out += i == 0 ? ':' : ',';
            out += std::to_string(w.pos[i] & 0x3FFF);
            out += wl[w.pos[i] >> 14];
        }
    }
}

// Appends the binary form that PostgreSQL receives for a tsvector: the number of lexemes in 32
// bits, then for each its bytes, a NUL, the number of positions and the positions in 16 bits each.
// All numbers go high byte first, whatever the machine's order.
void vectorbinary(const std::vector<vecword>& v, std::string& out) {
    auto put16 = [&out](std::uint32_t x) {
        out += static_cast<char>((x >> 8) & 0xFF);
        out += static_cast<char>(x & 0xFF);
    };
    put16(static_cast<std::uint32_t>(v.size()) >> 16);
    put16(static_cast<std::uint32_t>(v.size()) & 0xFFFF);
    for (const vecword& w : v) {
        out += w.lexeme;
        out += '\0';
        put16(static_cast<std::uint32_t>(w.pos.size()));
        for (std::uint16_t p : w.pos) put16(p);
    }
}

// Returns true, with the converted text in utf8, only when s needs converting. On false utf8 is
// left as it was and s can be used directly, which spares a copy for valid text.
bool notutf8(const std::string& s, std::string& utf8) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8len(s, i);
        if (n == 0) {
            utf8 = toutf8(s);
            return true;
        }
        i += n;
    }
    return false;
}

}  // namespace catadb

namespace catadb {

// Groups the fields of cols, or all when it is empty, by rank, highest first. With all fields the
// levels are 10 (title), 5 (keywords), 2 (authors) and 1 (the rest).
std::vector<std::pair<int, std::vector<int>>> ranklevels(const std::vector<int>& cols) {
    std::vector<std::pair<int, std::vector<int>>> levels;
    for (std::size_t f = 0; f < searchfields.size(); ++f) {
        if (!cols.empty() && std::find(cols.begin(), cols.end(), static_cast<int>(f)) == cols.end()) continue;
        int r = searchfields[f].rank;
        auto it = std::find_if(levels.begin(), levels.end(), [&](const auto& l) { return l.first == r; });
        if (it == levels.end()) {
            levels.push_back({r, {}});
            // push_back may have moved the list, so the iterator is taken anew.
            it = levels.end() - 1;
        }
        it->second.push_back(static_cast<int>(f));
    }
    std::sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return levels;
}

// Builds an SQL sum with one CASE per group of q.all, each giving the rank of the best level where
// the group matches. With all fields, one group found in the title and another only in the
// description score 10 + 1 = 11. Placeholders count up from first, and their values are appended
// to params in the same order.
std::string rankscore(const query& q, const std::vector<int>& cols, int first, rankwhen when,
                      std::vector<std::string>& params) {
    std::vector<std::pair<int, std::vector<int>>> levels = ranklevels(cols);
    // With a single level every row would score the same, so there is no score, and params stays
    // untouched.
    if (levels.size() < 2) return "";
    std::string score;
    int next = first;
    for (const std::vector<term>& g : q.all) {
        query one;
        one.all = {g};
        std::string c = "CASE";
        // The lowest level gets no test of its own but is the ELSE, so the score is meant for rows
        // that already match the query within cols. With four levels each group uses three
        // placeholders: from first = 2, the first group takes $2 to $4 and the next $5 to $7.
        for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
            std::string param;
            c += " WHEN " + when(one, levels[l].second, "$" + std::to_string(next++), param) + " THEN " +
                 std::to_string(levels[l].first);
            params.push_back(param);
        }
        c += " ELSE " + std::to_string(levels.back().first) + " END";
        score += (score.empty() ? "" : " + ") + c;
    }
    return score;
}

}  // namespace catadb
