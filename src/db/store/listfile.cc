// The list-file reader: splits a list file into lines, tells record lines from
// the continuation lines of list items and numbering-mode headers, and
// refuses anything else with file and line. Called by the load command and
// the unit tests.
#include "db/store/listfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/store/text.h"
#include "lex/lex.h"
#include "lex/tokens.h"
#include "list/format.h"

namespace catadb {

using catalist::ITEMMAX;
using catalist::LEXMAX;
using catalist::LEXSIZE;
using catalist::LINEREADS;

namespace {

constexpr char EOFBYTE = 0x1A;
constexpr std::size_t CODECOLS = 3;  // "%3d"
constexpr std::size_t CHUNK = 65536;
// No line that catalist writes comes near this; a longer one is refused
// rather than held in memory.
constexpr std::size_t LINEMAX = CHUNK;
constexpr const char* CATPREFIX = "ZEB";

// A number as "%0*d" prints it with the given width, in the 16-bit range.
bool parsenum(const char* text, std::size_t len, int width, std::int16_t& value) {
    std::size_t pos = 0;
    if (pos < len && text[pos] == '-') ++pos;
    if (pos == len || len - pos > 6) return false;
    long v = 0;
    for (std::size_t i = pos; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (pos == 1) v = -v;
    if (v < -32768 || v > 32767) return false;
    // "%0*d" pads with zeros after the sign up to the width, and writes no
    // other leading zero: so the digits are as many as the width asks for,
    // or more without a leading zero ("-0" is never written).
    std::size_t digits = len - pos, least = static_cast<std::size_t>(width) > pos ? width - pos : 1;
    if (digits < least) return false;
    if (digits > least && text[pos] == '0') return false;
    if (pos == 1 && v == 0) return false;
    value = static_cast<std::int16_t>(v);
    return true;
}

bool startswith(const std::string& s, std::size_t pos, const char* lit) {
    return s.compare(pos, std::strlen(lit), lit) == 0;
}

// A line that begins as a record does: a number in three columns, a blank
// and the catalog number's prefix. It is a record or it is bad.
bool recordshape(const std::string& line) {
    if (line.size() < CODECOLS + 1 || line[CODECOLS] != ' ') return false;
    bool digit = false;
    for (std::size_t i = 0; i < CODECOLS; ++i) {
        if (line[i] >= '0' && line[i] <= '9') {
            digit = true;
        } else if (line[i] != ' ') {
            return false;
        }
    }
    return digit && startswith(line, CODECOLS + 1, CATPREFIX);
}

// A record line: code, catalog number and text; "" or the reason it is bad.
std::string recordline(const std::string& line, listrecord& rec) {
    int code = 0;
    std::size_t i = 0;
    while (i < CODECOLS && line[i] == ' ') ++i;
    for (std::size_t k = i; k < CODECOLS; ++k) {
        if (line[k] < '0' || line[k] > '9') return "not a list record";
        code = code * 10 + (line[k] - '0');
    }
    // "%3d": right-aligned, so the digits start where the blanks end and
    // have no leading zero.
    if (line[i] == '0' && i + 1 < CODECOLS) return "not a list record";
    if (!isreccode(code)) return "unknown record code " + std::to_string(code);
    std::size_t start = CODECOLS + 1, blank = line.find(' ', start);
    std::string cat = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    if (parsecatno(cat, rec.disk, rec.file) != -1) return "bad catalog number '" + cat + "'";
    if (blank == std::string::npos) return "no blank after the catalog number";
    rec.code = static_cast<std::int16_t>(code);
    rec.catno = std::move(cat);
    rec.text.assign(line, blank + 1, std::string::npos);
    return "";
}

// A numbering-mode header of a file without one: a FILENAME record.
bool headerline(const std::string& line, listrecord& rec) {
    const char* open = catalist::NUMLINEOPEN;
    const char* sep = catalist::NUMLINENAME;
    const char* close = catalist::NUMLINECLOSE;
    std::size_t nopen = std::strlen(open), nclose = std::strlen(close);
    if (!startswith(line, 0, open) || line.size() < nopen + nclose) return false;
    if (line.compare(line.size() - nclose, nclose, close) != 0) return false;
    std::size_t semi = line.find(';', nopen);
    if (semi == std::string::npos || !startswith(line, semi, sep)) return false;
    std::size_t name = semi + std::strlen(sep);
    if (name >= line.size() - nclose) return false;
    std::string cat = line.substr(nopen, semi - nopen);
    if (parsecatno(cat, rec.disk, rec.file) != -1) return false;
    rec.code = catalist::T_FILENAME;
    rec.catno = std::move(cat);
    rec.text = line.substr(name, line.size() - nclose - name);
    rec.header = true;
    return true;
}

std::string toolong(const listrecord& r) {
    return "a value of " + counted(static_cast<long long>(r.text.size()), "byte", "bytes") +
           ", longer than catalist writes for " + catalist::keywordof(r.code) + " (" +
           thousands(static_cast<long long>(valuemax(r.code))) + ")";
}

bool digitchar(char c) { return c >= '0' && c <= '9'; }

// A version as the version check lets it through: a digit, one further
// character other than a period if any, a period, one or two digits, and a
// tail that does not begin with a digit.
bool versionform(const std::string& v) {
    auto dig = [&v](std::size_t i) { return i < v.size() && digitchar(v[i]); };
    auto at = [&v](std::size_t i) { return i < v.size() ? v[i] : '\0'; };
    if (!dig(0)) return false;
    if (at(1) == '.') return dig(2) && !(dig(3) && dig(4));
    if (at(2) == '.') return dig(3) && !(dig(4) && dig(5));
    return false;
}

// A date as the date check lists it: "%02d/%02d/%04d" of a month from 1 to
// 12, a day from 1 to 31 and a 16-bit year, where a year written 51 to 99
// became 1951 to 1999.
bool dateform(const std::string& d) {
    std::size_t a = d.find('/'), b = a == std::string::npos ? a : d.find('/', a + 1);
    std::int16_t m = 0, day = 0, y = 0;
    if (b == std::string::npos || !parsenum(d.data(), a, 2, m) || !parsenum(d.data() + a + 1, b - a - 1, 2, day) ||
        !parsenum(d.data() + b + 1, d.size() - b - 1, 4, y)) {
        return false;
    }
    return m >= 1 && m <= 12 && day >= 1 && day <= 31 && !(y >= 51 && y <= 99);
}

// A CRC as the CRC check lists it: "%04X" of a 16-bit value.
bool crcform(const std::string& c) {
    if (c.size() != 4) return false;
    for (char x : c) {
        if (!digitchar(x) && !(x >= 'A' && x <= 'F')) return false;
    }
    return true;
}

// A lexeme of fillex: one delimiter alone, or a run without any.
bool lexemeform(const std::string& l) {
    if (l.size() == 1) return true;
    for (char c : l) {
        if (catalist::isdelim(static_cast<unsigned char>(c)) != 0) return false;
    }
    return !l.empty();
}

// Whether the value of rec (for a list item, its first line) is one that
// catalist writes: "" or the reason it is not.
std::string valuecheck(const listrecord& r) {
    using namespace catalist;
    const std::string& t = r.text;
    const std::string kw = keywordof(r.code);
    if (t.size() > valuemax(r.code)) return toolong(r);
    // The list writer drops the blanks (0x01 to 0x20) in front of every value.
    if (!t.empty() && static_cast<unsigned char>(t[0]) <= 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(t[0]));
        return "a value that begins with the byte 0x" + std::string(hex) + ", which catalist drops";
    }
    if (continues(r.code)) {
        // An item ends at the first ',' or ';' and holds at least one byte.
        if (t.empty()) return "an empty " + kw + " item";
        if (t.find_first_of(",;") != std::string::npos) return "a ',' or ';' inside a " + kw + " item";
        return "";
    }
    switch (r.code) {
    case T_VERSION:
        if (!lexemeform(t) || !versionform(t)) return "a version that catalist does not accept: '" + t + "'";
        break;
    case T_DATE:
        if (!dateform(t)) return "a date not in the form catalist writes (MM/DD/YYYY): '" + t + "'";
        break;
    case T_CRC:
        if (!crcform(t)) return "a CRC not of four upper-case hexadecimal digits: '" + t + "'";
        break;
    case T_FILENAME:
        if (!lexemeform(t)) return "a file name that catalist does not read as one: '" + t + "'";
        break;
    default:  // a line of a quoted string, which ends at '"' and keeps no CR
        if (t.find_first_of("\"\r") != std::string::npos) return "a '\"' or CR inside a line of " + kw;
        break;
    }
    return "";
}

}  // namespace

std::int16_t parsecatno(const std::string& text, std::int16_t& disk, std::int16_t& file) {
    std::size_t n = std::strlen(CATPREFIX);
    if (text.compare(0, n, CATPREFIX) != 0) return 0;
    std::size_t dot = text.find('.', n);
    if (dot == std::string::npos) return 0;
    std::int16_t d = 0, f = 0;
    if (!parsenum(text.data() + n, dot - n, 3, d) || !parsenum(text.data() + dot + 1, text.size() - dot - 1, 2, f)) {
        return 0;
    }
    disk = d;
    file = f;
    return -1;
}

bool isreccode(int code) {
    using namespace catalist;
    return (code >= T_TITLE && code <= T_COMPILERS) || code == T_REFAUTHORS || code == T_REFTITLE || code == T_CITETEXT;
}

bool continues(int code) {
    using namespace catalist;
    return code == T_TITLE || code == T_KEYWORDS || code == T_SYSTEM || code == T_SEEALSO || code == T_AUTHORS ||
           code == T_COMPILERS || code == T_REFAUTHORS;
}

std::size_t valuemax(int code) {
    using namespace catalist;
    // A title is an item too, listed only when good.
    if (continues(code)) return ITEMMAX;
    if (code == T_DESCRIPTION || code == T_WARNINGS || code == T_REFTITLE || code == T_CITETEXT) {
        return static_cast<std::size_t>(LINEREADS);
    }
    return LEXMAX;  // version, date, file name, CRC: one lexeme
}

listreader::~listreader() {
    if (f != nullptr) std::fclose(f);
}

std::string listname(const std::string& path) { return path == "-" ? "standard input" : path; }

bool listreader::open(const std::string& path, listerror& err) {
    name = listname(path);
    if (path == "-") {
        // A stream of its own on a copy of descriptor 0: closing it leaves
        // standard input open.
        int fd = ::dup(STDIN_FILENO);
        f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (f == nullptr && fd >= 0) {
            int e = errno;
            ::close(fd);
            errno = e;
        }
    } else {
        f = std::fopen(path.c_str(), "rb");
    }
    if (f == nullptr) {
        // fdopen refuses a descriptor open for writing only with EINVAL: that
        // is how a closed standard input comes here (dguardstd).
        err = {name, 0, path == "-" && errno == EINVAL ? "not open for reading" : std::strerror(errno)};
        return false;
    }
    return true;
}

void listreader::openbytes(std::string data, const std::string& n) {
    name = n;
    buf = std::move(data);
    eof = true;
}

bool listreader::fill() {
    if (eof) return false;
    if (pos > 0) {
        buf.erase(0, pos);
        pos = 0;
    }
    std::size_t have = buf.size();
    buf.resize(have + CHUNK);
    std::size_t n = std::fread(&buf[have], 1, CHUNK, f);
    buf.resize(have + n);
    if (n < CHUNK) {
        if (std::ferror(f) != 0) {
            buf.resize(have);
            eof = true;
            return false;
        }
        eof = true;
    }
    return n > 0;
}

int listreader::fail(listerror& err, long line, std::string msg) {
    err = {name, line, std::move(msg)};
    done = true;
    return -1;
}

int listreader::getline(std::string& line, listerror& err) {
    for (;;) {
        const char* base = buf.data() + pos;
        std::size_t avail = buf.size() - pos;
        const void* lf = std::memchr(base, '\n', avail);
        if (lf != nullptr) {
            std::size_t len = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
            ++lineno;
            consumed += static_cast<long>(len + 1);
            std::size_t keep = len > 0 && base[len - 1] == '\r' ? len - 1 : len;
            line.assign(base, keep);
            pos += len + 1;
            if (std::memchr(line.data(), '\0', line.size()) != nullptr) return fail(err, lineno, "a NUL byte");
            if (line.find(EOFBYTE) != std::string::npos) {
                return fail(err, lineno, "a byte 0x1A before the end of the file");
            }
            return 1;
        }
        if (avail > LINEMAX) return fail(err, lineno + 1, "a line longer than catalist writes");
        if (!fill()) break;
    }
    if (f != nullptr && std::ferror(f) != 0) return fail(err, 0, std::strerror(errno));
    std::size_t avail = buf.size() - pos;
    consumed += static_cast<long>(avail);
    if (avail == 0) {
        warns.push_back({name, 0, "no byte 0x1A at the end: the list file may have been cut short"});
    } else if (avail != 1 || buf[pos] != EOFBYTE) {
        return fail(err, lineno + 1, "the last line has no line end");
    }
    pos = buf.size();
    return 0;
}

int listreader::next(listrecord& rec, listerror& err) {
    if (done) return 0;
    std::string line;
    for (;;) {
        int got = getline(line, err);
        if (got < 0) return -1;
        if (got == 0) {
            done = true;
            if (havepending) {
                havepending = false;
                rec = std::move(pending);
                ++count;
                return 1;
            }
            if (count == 0) warns.push_back({name, 0, "no records"});
            return 0;
        }
        listrecord fresh;
        fresh.line = lineno;
        if (!started) {
            started = true;
            headers = headerline(line, fresh);
        } else if (headers && !headerline(line, fresh)) {
            return fail(err, lineno, "not a numbering-mode header line");
        }
        if (!headers) {
            // An item ends at ',' or ';': its next lines hold neither.
            bool cont = havepending && continues(pending.code) && line.find_first_of(",;") == std::string::npos;
            if (recordshape(line)) {
                std::string why = recordline(line, fresh);
                if (why.empty()) why = valuecheck(fresh);
                if (!why.empty()) {
                    // A line that only begins like a record ("  5 ZEB1" of
                    // an item "sort\n  5 ZEB1") continues the item before it
                    // when the item can hold it.
                    if (!cont || pending.text.size() + 1 + line.size() > valuemax(pending.code)) {
                        return fail(err, lineno, why);
                    }
                    pending.text += '\n';
                    pending.text += line;
                    continue;
                }
            } else if (cont) {
                pending.text += '\n';
                pending.text += line;
                if (pending.text.size() > valuemax(pending.code)) return fail(err, lineno, toolong(pending));
                continue;
            } else {
                return fail(err, lineno, "not a list record");
            }
        }
        if (havepending) {
            rec = std::move(pending);
            pending = std::move(fresh);
            ++count;
            return 1;
        }
        pending = std::move(fresh);
        havepending = true;
    }
}

std::int16_t parselist(const std::string& data, const std::string& name, std::vector<listrecord>& out, listerror& err,
                       std::vector<listerror>* warns) {
    listreader r;
    r.openbytes(data, name);
    std::vector<listrecord> got;
    listrecord rec;
    int st;
    while ((st = r.next(rec, err)) == 1) got.push_back(rec);
    if (st < 0) return 0;
    if (warns != nullptr) *warns = r.warnings();
    out.insert(out.end(), got.begin(), got.end());
    return -1;
}

}  // namespace catadb
