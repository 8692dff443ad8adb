// The output helpers of catadb's commands and the header renderer of show
// and site: a header from its stored records, in catalist's syntax.
#include "db/out/output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "db/store/progress.h"
#include "lex/tokens.h"
#include "list/format.h"

namespace catadb {

using namespace catalist;

// Both through the progress line, which stands aside for them.
void put(const std::string& s) { progressput(stdout, s); }

void say(const std::string& msg) { progresssay(msg); }

int failed(const std::string& msg) {
    progressend();  // the command ends here: no progress line after its message
    say(msg);
    return DB_USAGE;
}

namespace {

constexpr std::size_t CUTLINE = LINEREADS;  // a string line this long was cut, not ended

int codeof(const dbrow& r) { return std::atoi(r[0].c_str()); }

// The end of the run of records with code that starts at i.
std::size_t coderunend(const std::vector<dbrow>& recs, std::size_t i, int code) {
    while (i < recs.size() && codeof(recs[i]) == code) ++i;
    return i;
}

std::string items(const std::vector<dbrow>& recs, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) s += ", ";
        s += recs[i][1];
    }
    return s;
}

// A quoted string of the lines from .. to. A line of 80 characters was cut
// there by catalist, so the next line follows it without a line break.
std::string quoted(const std::vector<dbrow>& recs, std::size_t from, std::size_t to) {
    std::string s = "\"";
    for (std::size_t i = from; i < to; ++i) {
        s += recs[i][1];
        if (i + 1 < to && recs[i][1].size() < CUTLINE) s += '\n';
    }
    return s + "\"";
}

}  // namespace

std::string showheader(const std::string& catno, const std::vector<dbrow>& recs) {
    std::string out = "/* HEADER: " + catno + ";\n";
    std::size_t i = 0;
    while (i < recs.size()) {
        std::int16_t code = static_cast<std::int16_t>(codeof(recs[i]));
        const std::string kw = keywordof(code);
        if (code == T_TITLE || code == T_VERSION || code == T_DATE || code == T_FILENAME || code == T_CRC) {
            out += kw + ": " + recs[i][1] + ";\n";
            ++i;
        } else if (code == T_KEYWORDS || code == T_SYSTEM || code == T_SEEALSO || code == T_AUTHORS ||
                   code == T_COMPILERS) {
            std::size_t j = coderunend(recs, i, code);
            out += kw + ": " + items(recs, i, j) + ";\n";
            i = j;
        } else if (code == T_DESCRIPTION || code == T_WARNINGS) {
            std::size_t j = coderunend(recs, i, code);
            while (i < j) {  // at most 15 lines to a string, never ending on a cut line
                std::size_t k = std::min(i + static_cast<std::size_t>(STRLINES), j);
                while (k < j && k - 1 > i && recs[k - 1][1].size() >= CUTLINE) --k;
                out += kw + ": " + quoted(recs, i, k) + ";\n";
                i = k;
            }
        } else if (code == T_REFAUTHORS) {
            out += "REFERENCES: ";
            bool first = true;
            while (i < recs.size() && codeof(recs[i]) == T_REFAUTHORS) {
                std::size_t a = coderunend(recs, i, T_REFAUTHORS);
                std::size_t t = coderunend(recs, a, T_REFTITLE);
                std::size_t c = coderunend(recs, t, T_CITETEXT);
                if (!first) out += ";\n    ";
                first = false;
                out += "AUTHORS: " + items(recs, i, a) + ";";
                // A reference cut short by an error in catalist ends the header there,
                // which lists its parts again and nothing after them.
                if (t == a) return out + "\n*/\n";
                out += " TITLE: " + quoted(recs, a, t) + ";";
                if (c == t) return out + "\n*/\n";
                out += " CITATION: " + quoted(recs, t, c);
                i = c;
            }
            out += " ENDREF;\n";
        } else {
            ++i;  // a title or citation of a reference without authors cannot be written
        }
    }
    return out + "*/\n";
}

}  // namespace catadb
