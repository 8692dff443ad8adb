// Text as catadb stores and searches it: bytes of a list file read as UTF-8
// where they are valid UTF-8 and as Latin-1 otherwise, the words of a value
// as both back ends index them, and the query language of find. No database
// here: both back ends get their index terms and queries from this file, so
// that they agree on what a word is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace catadb {

// The length of the valid UTF-8 sequence that starts at s[i] (1 for ASCII),
// or 0 when s[i] does not start one.
std::size_t utf8len(const std::string& s, std::size_t i);

// s in UTF-8: valid UTF-8 sequences as they are, every other byte as the
// Latin-1 character of its value. Identity for ASCII and valid UTF-8.
std::string toutf8(const std::string& s);
// Appends code point cp to out in UTF-8.
void pututf8(char32_t cp, std::string& out);

// A JSON string literal of the bytes s, read as toutf8 reads them.
std::string jsonstr(const std::string& s);

// A count as catadb prints it, on the console and on the site: its digits
// in groups of three ("28,181", "-1,024"), and, with its noun, the singular
// for 1 alone ("1 file", "0 files", "2,048 files").
std::string thousands(long long n);
std::string counted(long long n, const char* one, const char* many);

// A field that find searches: its --field name, its column in the index, its
// weight in a PostgreSQL vector (A to D), and its rank.
//
// The ranking of find, on both back ends, and of the site's search: an entry
// scores, for every word of the query (a phrase, or the terms that OR joins,
// count as one), the rank of the best field in which it occurs (title 10,
// keywords 5, authors 2, any other field 1; among the fields searched in);
// the highest sum comes first, equal sums in catalog order (disk, file
// number, then the order of loading).
struct searchfield {
    const char* name;
    const char* column;
    char weight;
    int rank;
    char tag;  // PostgreSQL: the letter in front of each of its words in the vector
};
extern const std::vector<searchfield> searchfields;

// The index into searchfields of the field that holds a record code, or -1.
int searchfieldof(std::int16_t code);

// Appends the words of the bytes text to out, folded, each preceded by a
// blank when out is not empty. A word is a run of letters, numbers and
// marks (Unicode's categories L, N, M); every letter folds to its simple
// case folding and then to its canonical decomposition with the combining
// marks dropped, as Unicode's data says (tools/foldtable.py): É, e and e
// with a combining acute are all e, Ё is е, ΌΣ is ος. ASCII letters and
// digits are spelt as they are, every other code point as 'u', its code
// point in hex and 'u' (ß is udfu), so that the words are plain ASCII on
// both back ends and one spelling never runs into the next.
void addwords(const std::string& text, std::string& out);

// The folding of addwords as JSON, for the search script of a site: at (the
// first code point of each run of code points that fold alike, after the
// first code point of the run before), v (the value of each run: 0 separates
// words, 1 stays as it is, 2 drops out, 3 + i folds to the code points of
// map i) and map.
const char* foldjson();

// One term of a query: a word or a phrase of words, perhaps a prefix.
struct term {
    std::vector<std::string> words;
    bool prefix = false;
};

// A query: every group must match (a group matches when one of its terms
// does), and no term of none may match. A query that is one catalog number
// alone (ZEB, an optional '-', digits, '.', digits, in any case) also has
// number set, with its disk and file: without a field to search in, it
// finds the entries of that number.
struct query {
    std::vector<std::vector<term>> all;
    std::vector<term> none;
    bool number = false;
    std::int16_t disk = 0, file = 0;
};

// The most that a query of find may hold: words in all (those of phrases
// and NOT terms counted each), and characters (letters and digits, as they
// fold: at most 8 bytes each as the words spell them) in one word. Well
// inside what either back end takes (PostgreSQL refuses a word of 2,046
// bytes, an SQLite statement gives up at some hundreds of terms), and far
// beyond any word of a header: a list file's line holds 80.
inline constexpr std::size_t QUERYWORDS = 100, WORDCHARS = 200;

// Reads the words of find: OR between two terms, a leading '-' for NOT,
// "quoted phrases" and a trailing '*' for a prefix; everything else is words.
// Sets number when the words are one catalog number.
// -1 and q, or 0 and why when nothing is left to search for, or the query
// holds more than QUERYWORDS words or a word of more than WORDCHARS.
std::int16_t parsequery(const std::vector<std::string>& args, query& q, std::string& why);

// The FTS5 MATCH expression of q over the columns of the fields cols
// (indexes into searchfields; empty for all).
std::string ftsmatch(const query& q, const std::vector<int>& cols);

// The tsquery text of q over the fields cols (indexes into searchfields;
// empty for all): each word as the words of those fields, tagged; without
// its NOT terms when negatives is false.
std::string tsquerytext(const query& q, const std::vector<int>& cols, bool negatives);

// The rank levels of the fields cols (all when empty), highest first, each
// with its fields: what the ranking scores a group of a query by.
std::vector<std::pair<int, std::vector<int>>> ranklevels(const std::vector<int>& cols);

// The score of the ranking as an SQL expression over a search row, for the
// fields cols: for each group of q, the rank of the highest level of fields
// in which the group matches (the lowest level when none above it does).
// when(group, fields, placeholder) gives the condition that the group
// matches in those fields and the text for the placeholder, which takes the
// number first, first + 1, ...; the texts go into params. "" when every
// entry scores alike.
using rankwhen = std::string (*)(const query& group, const std::vector<int>& fields, const std::string& placeholder,
                                 std::string& param);
std::string rankscore(const query& q, const std::vector<int>& cols, int first, rankwhen when,
                      std::vector<std::string>& params);

}  // namespace catadb

namespace catadb {

// The positions of a field's words in a PostgreSQL vector: field f from
// f * BAND + 1 on, with the weight of the field.
inline constexpr int BAND = 1200;

// A lexeme of an entry's PostgreSQL vector and its positions, each with its
// weight in the top two bits (A 3 ... D 0), as PostgreSQL stores them.
struct vecword {
    std::string lexeme;
    std::vector<std::uint16_t> pos;
};

// The vector of an entry from the words of its n searched fields (words[f]
// of searchfields[f]): one vector for all fields, each word tagged with its
// field's letter (Tsort: sort in the title), sorted, each lexeme once with
// at most 256 positions, as PostgreSQL's own input of the text would keep it.
void entryvector(const std::string* words, std::size_t n, std::vector<vecword>& out);
// Appends v as tsvector text, or in the binary form of COPY and tsvector_recv.
void vectortext(const std::vector<vecword>& v, std::string& out);
void vectorbinary(const std::vector<vecword>& v, std::string& out);

// Whether the bytes s are other than valid UTF-8; if so, utf8 gets toutf8(s).
bool notutf8(const std::string& s, std::string& utf8);

}  // namespace catadb
