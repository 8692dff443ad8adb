// The command line of catadb and its commands. Reads list files through the
// list-file reader, asks the store, prints results on standard output and
// messages on standard error. Called by main.
#include "db/cmd.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lex/tokens.h"
#include "list/format.h"

namespace catalist {

namespace {

constexpr const char* DEFAULTDB = "catalog.db";
constexpr std::size_t CUTLINE = LINEREADS;  // a string line this long was cut, not ended

constexpr const char* mainhelp =
    "Usage: catadb [--db TARGET] COMMAND [ARGS]\n"
    "Loads catalist list files into the catalog database and answers questions.\n"
    "\n"
    "Commands:\n"
    "  load LISTFILE...       load list files (one transaction; a catalog number\n"
    "                         loaded again replaces its earlier records)\n"
    "  find [--field NAME]... WORDS...\n"
    "                         files whose header holds every word, best match first\n"
    "  show CATNO             the header of one file, as catalist reads it\n"
    "  disk DISK              the files of one disk in order, with their titles\n"
    "  export --csv | --json  every record, for spreadsheets and scripts\n"
    "  reindex                rebuild the full-text index from the records\n"
    "\n"
    "Options:\n"
    "  --db TARGET   the database: an SQLite file (default catalog.db) or a\n"
    "                postgresql:// URI\n"
    "  -h, --help    show this help; COMMAND --help shows the command's help\n"
    "\n"
    "Exit status: 0 success, 1 nothing found by find, show or disk,\n"
    "2 bad usage, bad input or a database failure.\n";

struct command {
    const char* name;
    const char* help;
};

const command commands[] = {
    {"load",
     "Usage: catadb [--db TARGET] load LISTFILE...\n"
     "Loads catalist list files (records, or the one-line headers of numbering\n"
     "mode) in one transaction. A file that cannot be read or parsed is refused\n"
     "with its name and line, and nothing of the load is stored. A catalog number\n"
     "that a list file holds replaces the records stored for it before.\n"},
    {"find",
     "Usage: catadb [--db TARGET] find [--field NAME]... WORDS...\n"
     "Full-text search over titles, descriptions, keywords, authors and\n"
     "references. Prints the catalog number and title of every file whose header\n"
     "holds all the words, best match first. --field (repeatable) restricts the\n"
     "search to title, description, keywords, authors or references.\n"
     "Exit status 1 when nothing matches.\n"},
    {"show",
     "Usage: catadb [--db TARGET] show CATNO\n"
     "Prints the header of the file CATNO (such as ZEB101.07) in the syntax that\n"
     "catalist reads. Exit status 1 when the catalog number is not stored.\n"},
    {"disk",
     "Usage: catadb [--db TARGET] disk DISK\n"
     "Lists the files of disk DISK (such as 101) by file number with their\n"
     "titles. Exit status 1 when the disk has no files.\n"},
    {"export",
     "Usage: catadb [--db TARGET] export --csv | --json\n"
     "Writes every record to standard output: CSV with the columns catno, disk,\n"
     "file, seq, code, field, text; or JSON, an array of entries each with its\n"
     "records.\n"},
    {"reindex",
     "Usage: catadb [--db TARGET] reindex\n"
     "Rebuilds the full-text index from the records table, after the records\n"
     "were changed with SQL of your own.\n"},
};

[[gnu::format(printf, 1, 2)]] int usage(const char* fmt, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "catadb: ");
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\nTry 'catadb --help'.\n");
    return DB_USAGE;
}

int failed(const std::string& msg) {
    std::fflush(stdout);
    std::fprintf(stderr, "catadb: %s\n", msg.c_str());
    return DB_USAGE;
}

void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// A listing line: the catalog number, and the title on the same line with
// its line breaks shown as blanks.
std::string listing(const dbrow& r) {
    std::string s = r[0];
    if (!r[1].empty()) s += ' ' + r[1];
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return s + '\n';
}

bool ispg(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

// A catalog number as the user types it (zeb101.7) in normal form; "" if none.
std::string normalcatno(std::string arg) {
    for (std::size_t i = 0; i < 3 && i < arg.size(); ++i) {
        if (arg[i] >= 'a' && arg[i] <= 'z') arg[i] = static_cast<char>(arg[i] - 'a' + 'A');
    }
    if (arg.compare(0, 3, "ZEB") != 0) return "";
    const char* p = arg.c_str() + 3;
    char* end = nullptr;
    long disk = std::strtol(p, &end, 10);
    if (end == p || *end != '.') return "";
    p = end + 1;
    long file = std::strtol(p, &end, 10);
    if (end == p || *end != '\0') return "";
    if (disk < -32768 || disk > 32767 || file < -32768 || file > 32767) return "";
    char buf[24];
    std::snprintf(buf, sizeof buf, "ZEB%03ld.%02ld", disk, file);
    return buf;
}

int codeof(const dbrow& r) { return std::atoi(r[0].c_str()); }

const char* keywordof(int code) {
    for (const fieldname& f : fields) {
        if (f.code == code) return f.keyword;
    }
    return "";
}

// The end of the run of records with code from i on.
std::size_t runend(const std::vector<dbrow>& recs, std::size_t i, int code) {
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
        int code = codeof(recs[i]);
        const std::string kw = keywordof(code);
        if (code == T_TITLE || code == T_VERSION || code == T_DATE || code == T_FILENAME ||
            code == T_CRC) {
            out += kw + ": " + recs[i][1] + ";\n";
            ++i;
        } else if (code == T_KEYWORDS || code == T_SYSTEM || code == T_SEEALSO ||
                   code == T_AUTHORS || code == T_COMPILERS) {
            std::size_t j = runend(recs, i, code);
            out += kw + ": " + items(recs, i, j) + ";\n";
            i = j;
        } else if (code == T_DESCRIPTION || code == T_WARNINGS) {
            std::size_t j = runend(recs, i, code);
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
                std::size_t a = runend(recs, i, T_REFAUTHORS);
                std::size_t t = runend(recs, a, T_REFTITLE);
                std::size_t c = runend(recs, t, T_CITETEXT);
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

namespace {

// JSON string of bytes: valid UTF-8 as it is, any other byte as its Latin-1 character.
std::string jsonstr(const std::string& s) {
    std::string o = "\"";
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char buf[8];
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c == '\n') {
            o += "\\n";
        } else if (c == '\r') {
            o += "\\r";
        } else if (c == '\t') {
            o += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else if (c < 0x80) {
            o += static_cast<char>(c);
        } else {
            std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
            if (c >= 0xF5) n = 0;
            bool ok = n > 0 && i + n <= s.size();
            for (std::size_t k = 1; ok && k < n; ++k) {
                ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            }
            if (ok) {
                o.append(s, i, n);
                i += n;
                continue;
            }
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        }
        ++i;
    }
    return o + "\"";
}

std::string csvfield(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string o = "\"";
    for (char c : s) {
        if (c == '"') o += '"';
        o += c;
    }
    return o + "\"";
}

int doload(const backend* db, const std::vector<std::string>& args) {
    std::vector<std::vector<listrecord>> files;
    for (const std::string& a : args) {
        std::vector<listrecord> recs;
        listerror err;
        if (readlist(a, recs, err) != -1) {
            if (err.line == 0) return failed(err.file + ": " + err.msg + "; nothing loaded");
            return failed(err.file + ":" + std::to_string(err.line) + ": " + err.msg +
                          "; nothing loaded");
        }
        files.push_back(std::move(recs));
    }
    long entries = 0, records = 0;
    storeload(db, files, args, entries, records);
    std::printf("loaded %ld records of %ld entries from %zu list files\n", records, entries,
                args.size());
    return DB_OK;
}

int dofind(const backend* db, const std::vector<std::string>& words,
           const std::vector<std::string>& cols) {
    std::vector<std::string> split;  // "sort text" as one argument is two words
    for (const std::string& a : words) {
        std::string w;
        for (char c : a + ' ') {
            if (static_cast<unsigned char>(c) > 0x20) {
                w += c;
            } else if (!w.empty()) {
                split.push_back(w);
                w.clear();
            }
        }
    }
    std::vector<dbrow> rows = storefind(db, split, cols);
    for (const dbrow& r : rows) put(listing(r));
    return rows.empty() ? DB_EMPTY : DB_OK;
}

int doshow(const backend* db, const std::string& catno) {
    std::vector<dbrow> recs = storeshow(db, catno);
    if (recs.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "catadb: %s: not in the catalog\n", catno.c_str());
        return DB_EMPTY;
    }
    put(showheader(catno, recs));
    return DB_OK;
}

int dodisk(const backend* db, std::int16_t disk) {
    std::vector<dbrow> rows = storedisk(db, disk);
    for (const dbrow& r : rows) put(listing(r));
    return rows.empty() ? DB_EMPTY : DB_OK;
}

int doexport(const backend* db, bool json) {
    std::vector<dbrow> rows = storeall(db);
    if (!json) {
        put("catno,disk,file,seq,code,field,text\n");
        for (const dbrow& r : rows) {
            std::string line;
            for (std::size_t c = 0; c < r.size(); ++c) line += (c > 0 ? "," : "") + csvfield(r[c]);
            put(line + "\n");
        }
        return DB_OK;
    }
    put("[");
    for (std::size_t i = 0; i < rows.size();) {
        const dbrow& e = rows[i];
        put(std::string(i > 0 ? ",\n " : "\n ") + "{\"catno\": " + jsonstr(e[0]) + ", \"disk\": " +
            e[1] + ", \"file\": " + e[2] + ", \"records\": [");
        std::size_t j = i;
        for (; j < rows.size() && rows[j][0] == e[0]; ++j) {
            put(std::string(j > i ? ",\n   " : "\n   ") + "{\"seq\": " + rows[j][3] + ", \"code\": " +
                rows[j][4] + ", \"field\": " + jsonstr(rows[j][5]) + ", \"text\": " +
                jsonstr(rows[j][6]) + "}");
        }
        put("]}");
        i = j;
    }
    put(rows.empty() ? "]\n" : "\n]\n");
    return DB_OK;
}

const command* findcommand(const std::string& name) {
    for (const command& c : commands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// The value of an option given as "--opt VALUE" or "--opt=VALUE"; false when
// arg is not that option. A missing value is a usage error.
bool optvalue(const char* opt, const std::vector<std::string>& args, std::size_t& i,
              std::string& value, bool& missing) {
    const std::string& a = args[i];
    std::size_t n = std::strlen(opt);
    if (a == opt) {
        if (i + 1 >= args.size()) {
            missing = true;
            return true;
        }
        value = args[++i];
        return true;
    }
    if (a.compare(0, n, opt) == 0 && a.size() > n && a[n] == '=') {
        value = a.substr(n + 1);
        return true;
    }
    return false;
}

int runcommand(const command* cmd, const std::string& target, const std::vector<std::string>& rest,
               const std::vector<std::string>& fieldopts, int format) {
    std::string name = cmd->name;
    std::vector<std::string> cols;
    for (const std::string& f : fieldopts) {
        const searchcol* hit = nullptr;
        for (const searchcol& c : searchcols) {
            if (f == c.name) hit = &c;
        }
        if (hit == nullptr) {
            return usage("unknown field '%s' (title, description, keywords, authors, references)",
                         f.c_str());
        }
        cols.push_back(hit->column);
    }
    std::string catno;
    std::int16_t disk = 0;
    if (name == "load" || name == "find") {
        if (rest.empty()) return usage("%s: missing operand", cmd->name);
    } else if (name == "show" || name == "disk") {
        if (rest.size() != 1) return usage("%s: one operand expected", cmd->name);
        if (name == "show") {
            catno = normalcatno(rest[0]);
            if (catno.empty()) return usage("not a catalog number: '%s'", rest[0].c_str());
        } else {
            char* end = nullptr;
            long d = std::strtol(rest[0].c_str(), &end, 10);
            if (rest[0].empty() || *end != '\0' || d < -32768 || d > 32767) {
                return usage("not a disk number: '%s'", rest[0].c_str());
            }
            disk = static_cast<std::int16_t>(d);
        }
    } else if (!rest.empty()) {
        return usage("%s takes no operand", cmd->name);
    }
    if (name == "export" && format == 0) return usage("%s: --csv or --json needed", cmd->name);
    if (name != "load" && !ispg(target) && ::access(target.c_str(), F_OK) != 0) {
        return failed(target + ": no catalog database (load a list file first)");
    }
    const backend* db = nullptr;
    int status = DB_USAGE;
    try {
        db = openstore(target);
        if (name == "load") status = doload(db, rest);
        if (name == "find") status = dofind(db, rest, cols);
        if (name == "show") status = doshow(db, catno);
        if (name == "disk") status = dodisk(db, disk);
        if (name == "export") status = doexport(db, format == 2);
        if (name == "reindex") {
            storereindex(db);
            status = DB_OK;
        }
    } catch (const dberror& e) {
        if (db != nullptr) db->close();
        return failed(target + ": " + e.msg);
    }
    db->close();
    if (std::fflush(stdout) != 0) return failed("cannot write standard output");
    return status;
}

}  // namespace

int catadb(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string target = DEFAULTDB;
    const command* cmd = nullptr;
    std::vector<std::string> rest, fieldopts;
    int format = 0;  // export: 1 CSV, 2 JSON
    bool help = false, operands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string value;
        bool missing = false;
        if (operands || a.empty() || a[0] != '-' || a == "-") {
            if (cmd == nullptr) {
                cmd = findcommand(a);
                if (cmd == nullptr) return usage("unknown command '%s'", a.c_str());
            } else {
                rest.push_back(a);
            }
        } else if (a == "--") {
            operands = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (optvalue("--db", args, i, value, missing)) {
            if (missing) return usage("option '%s' needs a value", "--db");
            target = value;
        } else if (cmd != nullptr && std::strcmp(cmd->name, "find") == 0 &&
                   optvalue("--field", args, i, value, missing)) {
            if (missing) return usage("option '%s' needs a value", "--field");
            fieldopts.push_back(value);
        } else if (cmd != nullptr && std::strcmp(cmd->name, "export") == 0 &&
                   (a == "--csv" || a == "--json")) {
            int f = a == "--csv" ? 1 : 2;
            if (format != 0 && format != f) return usage("%s", "export: --csv or --json, not both");
            format = f;
        } else {
            return usage("unknown option '%s'", a.c_str());
        }
    }
    if (help) {
        std::fputs(cmd != nullptr ? cmd->help : mainhelp, stdout);
        return std::fflush(stdout) == 0 ? DB_OK : DB_USAGE;
    }
    if (cmd == nullptr) {
        std::fputs(mainhelp, stderr);
        return DB_USAGE;
    }
    if (ispg(target) && !haspg()) return failed(target + ": catadb was built without PostgreSQL support");
    return runcommand(cmd, target, rest, fieldopts, format);
}

}  // namespace catalist
