// The list-file reader: splits a list file into lines, tells record lines from
// continuation lines and numbering-mode headers, and refuses anything else
// with file and line. Called by the load command and the unit tests.
#include "db/listfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lex/tokens.h"
#include "list/format.h"

namespace catalist {

namespace {

// parselist drops one such byte at the very end of the data and refuses it anywhere else.
constexpr char EOFBYTE = 0x1A;
constexpr std::size_t CODECOLS = 3;  // "%3d"
constexpr const char* HDROPEN = NUMLINEOPEN;
constexpr const char* HDRNAME = NUMLINENAME;
constexpr const char* HDRCLOSE = NUMLINECLOSE;

// A number as "%0*d" prints it with the given width, in the 16-bit range.
bool parsenum(const std::string& text, int width, std::int16_t& value) {
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '-') ++pos;
    // Refuses an empty text and a lone "-". The limit of six digits keeps v far from overflow and
    // the printed form well inside buf.
    if (pos == text.size() || text.size() - pos > 6) return false;
    long v = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (pos == 1) v = -v;
    if (v < -32768 || v > 32767) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*ld", width, v);
    // Printing the value back and comparing forces one spelling per number. With width 3, "012"
    // and "-07" pass, while "12" and "-00" fail, since they print as "012" and "000". Width is a
    // minimum, so "1234" passes too.
    if (text != buf) return false;
    value = static_cast<std::int16_t>(v);
    return true;
}

bool startswith(const std::string& s, std::size_t pos, const char* lit) {
    return s.compare(pos, std::strlen(lit), lit) == 0;
}

// A record line: code, catalog number and text; false for a continuation.
bool recordline(const std::string& line, listrecord& rec) {
    // The length test comes first, so the fixed-column reads below stay inside the line.
    if (line.size() < CODECOLS + 1 || line[CODECOLS] != ' ') return false;
    int code = 0;
    std::size_t i = 0;
    while (i < CODECOLS && line[i] == ' ') ++i;
    if (i == CODECOLS) return false;
    for (; i < CODECOLS; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        code = code * 10 + (line[i] - '0');
    }
    char head[16];
    std::snprintf(head, sizeof head, "%3d", code);
    // The digits must sit as "%3d" prints them: "  7" matches, but "007" and " 07" do not, and
    // such a line counts as a continuation.
    if (line.compare(0, CODECOLS, head) != 0 || !isreccode(code)) return false;
    std::size_t start = CODECOLS + 1, blank = line.find(' ', start);
    if (blank == std::string::npos) return false;
    std::string cat = line.substr(start, blank - start);
    // This is the last test that can fail, and parsecatno writes disk and file only on success, so
    // a false return leaves rec as it was.
    if (parsecatno(cat, rec.disk, rec.file) != -1) return false;
    rec.code = static_cast<std::int16_t>(code);
    rec.catno = cat;
    // Only the first blank after the catalog number separates; further blanks stay in the text,
    // which may be empty.
    rec.text = line.substr(blank + 1);
    return true;
}

// A numbering-mode header of a file without one: a FILENAME record.
bool headerline(const std::string& line, listrecord& rec) {
    std::size_t open = std::strlen(HDROPEN), close = std::strlen(HDRCLOSE);
    if (!startswith(line, 0, HDROPEN) || line.size() < open + close) return false;
    if (line.compare(line.size() - close, close, HDRCLOSE) != 0) return false;
    std::size_t semi = line.find(';', open);
    if (!startswith(line, semi, HDRNAME)) return false;
    // HDRNAME is matched from the semicolon itself, so its length counts from semi and the file
    // name starts right after it.
    std::size_t name = semi + std::strlen(HDRNAME);
    // Refuses an empty name and keeps the length computed for substr below from wrapping around.
    if (name >= line.size() - close) return false;
    std::string cat = line.substr(open, semi - open);
    if (parsecatno(cat, rec.disk, rec.file) != -1) return false;
    rec.code = T_FILENAME;
    rec.catno = cat;
    rec.text = line.substr(name, line.size() - close - name);
    return true;
}

// Fills in err and returns 0, the failure value, so that a caller can report and leave in one
// statement.
std::int16_t refuse(listerror& err, const std::string& name, long line, const char* msg) {
    err.file = name;
    err.line = line;
    err.msg = msg;
    return 0;
}

}  // namespace

// Returns -1 on success and 0 on failure. "ZEB012.03" gives disk 12 and file 3; "ZEB12.3" is
// refused for its missing zeros. Both parts are parsed before either output is written.
std::int16_t parsecatno(const std::string& text, std::int16_t& disk, std::int16_t& file) {
    if (text.compare(0, 3, "ZEB") != 0) return 0;
    std::size_t dot = text.find('.', 3);
    if (dot == std::string::npos) return 0;
    std::int16_t d = 0, f = 0;
    if (!parsenum(text.substr(3, dot - 3), 3, d) || !parsenum(text.substr(dot + 1), 2, f)) return 0;
    disk = d;
    file = f;
    return -1;
}

bool isreccode(int code) {
    // The range test takes in every value from T_TITLE to T_COMPILERS, so it depends on the
    // numeric order of the codes.
    return (code >= T_TITLE && code <= T_COMPILERS) || code == T_REFAUTHORS ||
           code == T_REFTITLE || code == T_CITETEXT;
}

std::int16_t parselist(const std::string& data, const std::string& name,
                       std::vector<listrecord>& out, listerror& err) {
    std::size_t end = data.size();
    if (end > 0 && data[end - 1] == EOFBYTE) --end;
    // Records gather here and reach out only once the whole list has parsed, so a refusal leaves
    // out unchanged.
    std::vector<listrecord> got;
    bool headers = false;
    long lineno = 0;
    for (std::size_t pos = 0; pos < end;) {
        ++lineno;
        std::size_t lf = data.find('\n', pos);
        if (lf == std::string::npos || lf >= end) {
            return refuse(err, name, lineno, "the last line has no line end");
        }
        std::string line = data.substr(pos, lf - pos);
        pos = lf + 1;
        // Lines may end in LF or CR LF; a single CR is removed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos) return refuse(err, name, lineno, "a NUL byte");
        if (line.find(EOFBYTE) != std::string::npos) {
            return refuse(err, name, lineno, "a byte 0x1A before the end of the file");
        }
        listrecord rec;
        rec.line = lineno;
        if (lineno == 1) headers = headerline(line, rec);
        if (headers) {
            if (lineno > 1 && !headerline(line, rec)) {
                return refuse(err, name, lineno, "not a numbering-mode header line");
            }
            got.push_back(rec);
        } else if (recordline(line, rec)) {
            got.push_back(rec);
        } else if (got.empty()) {
            return refuse(err, name, lineno, "not a list record");
        } else {
            // The line break is put back before the continuation, so an empty line within a text
            // survives as a bare '\n'.
            got.back().text += '\n';
            got.back().text += line;
        }
    }
    out.insert(out.end(), got.begin(), got.end());
    return -1;
}

std::int16_t readlist(const std::string& path, std::vector<listrecord>& out, listerror& err) {
    // Binary mode hands CR and 0x1A bytes to parselist unaltered, which has its own rules for
    // both.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return refuse(err, path, 0, std::strerror(errno));
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool bad = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    int e = errno;
    std::fclose(f);
    if (bad) return refuse(err, path, 0, std::strerror(e));
    return parselist(data, path, out, err);
}

}  // namespace catalist
