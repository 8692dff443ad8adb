// The command line of catadb and its commands. Reads options with
// getopt_long, asks the store, prints results on standard output and
// messages on standard error. Called by main.
#include "db/cmd.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/site.h"
#include "db/scan.h"
#include "lex/tokens.h"
#include "list/format.h"

namespace catadb {

using namespace catalist;

namespace {

constexpr const char* DEFAULTDB = "catalog.db";
constexpr std::size_t CUTLINE = LINEREADS;  // a string line this long was cut, not ended

constexpr const char* mainhelp =
    "Usage: catadb [--db TARGET] COMMAND [ARGS]\n"
    "Loads catalist list files into the catalog database and answers questions.\n"
    "\n"
    "Commands:\n"
    "  load LISTFILE...       load list files (one transaction; a catalog number\n"
    "                         loaded again replaces its earlier entries)\n"
    "  find [--field NAME]... [--limit N] QUERY...\n"
    "                         entries that match the query, best match first\n"
    "  show CATNO             the headers of one catalog number, as catalist reads them\n"
    "  disk DISK              the entries of one disk in order, with their titles\n"
    "  dups                   the catalog numbers of more than one header\n"
    "  export --csv | --json  every record, for spreadsheets and scripts\n"
    "  reindex                rebuild the full-text index from the records\n"
    "  site DIR               write the catalog as a static web site into DIR\n"
    "  scan [--include PATTERN]... [--check] DIR|FILE...\n"
    "                         check a tree's headers straight into the catalog;\n"
    "                         a rescan reads only the files that changed\n"
    "  findings [--json]      the header errors of the scanned files\n"
    "\n"
    "Options:\n"
    "  --db TARGET   the database: an SQLite file (default catalog.db) or a\n"
    "                postgresql:// URI\n"
    "  -h, --help    show this help; COMMAND --help shows the command's help\n"
    "\n"
    "Exit status: 0 success, 1 nothing found by find, show, disk or dups, or a\n"
    "finding of findings or scan --check, 2 bad usage, bad input or a database\n"
    "failure.\n";

struct command {
    const char* name;
    const char* help;
};

const command commands[] = {
    {"load",
     "Usage: catadb [--db TARGET] load LISTFILE...\n"
     "Loads catalist list files (records, or the one-line headers of numbering\n"
     "mode) in one transaction. A file that cannot be read, or holds a line that\n"
     "catalist does not write, is refused with its name and line, and nothing of\n"
     "the load is stored. Each header is an entry of its own; the first header of\n"
     "a catalog number in a list file replaces the entries stored for it before.\n"
     "Repeated numbers and replacements are reported on standard error.\n"},
    {"find",
     "Usage: catadb [--db TARGET] find [--field NAME]... [--limit N] QUERY...\n"
     "Full-text search over every field of the headers. Prints the catalog number\n"
     "and title of every matching entry (and the path of a scanned one after a\n"
     "tab), best match first, and the number of\n"
     "matches on standard error. Every word must occur; A OR B needs one of them;\n"
     "-word excludes; \"two words\" is a phrase; pre* matches a prefix. Options\n"
     "stand before the query. --field (repeatable) restricts the search to title,\n"
     "version, date, description, keywords, system, filename, warnings, crc,\n"
     "see-also, authors, compilers or references. --limit N prints the first N.\n"
     "Exit status 1 when nothing matches.\n"},
    {"show",
     "Usage: catadb [--db TARGET] show CATNO\n"
     "Prints the header of every entry of CATNO (such as ZEB101.07), one after\n"
     "another, in the syntax that catalist reads. Exit status 1 when the catalog\n"
     "number is not stored.\n"},
    {"disk",
     "Usage: catadb [--db TARGET] disk DISK\n"
     "Lists the entries of disk DISK (such as 101) by file number with their\n"
     "titles. Exit status 1 when the disk has no entries.\n"},
    {"dups",
     "Usage: catadb [--db TARGET] dups\n"
     "Lists every entry whose catalog number another entry has too: catalog\n"
     "number, the path of its scanned file or else its list file and line, file\n"
     "name. Exit status 1 when there is none.\n"},
    {"export",
     "Usage: catadb [--db TARGET] export --csv | --json\n"
     "Writes every record to standard output: CSV with the columns catno, disk,\n"
     "file, header, seq, code, field, text; or JSON, an array of entries each with\n"
     "its records. header counts the entries of one catalog number from 1.\n"},
    {"reindex",
     "Usage: catadb [--db TARGET] reindex\n"
     "Rebuilds the full-text index from the records table, after the records\n"
     "were changed with SQL of your own.\n"},
    {"site",
     "Usage: catadb [--db TARGET] site DIR\n"
     "Writes the catalog as a static web site into DIR: a front page with counts,\n"
     "charts and a search box, a page per disk, per catalog number, keyword and\n"
     "author, and a search index that works from files as well as from a web\n"
     "server. The site is written beside DIR and put in its place by one rename,\n"
     "replacing an earlier site there. DIR must not exist, be empty or hold a\n"
     "site that catadb wrote; anything else is refused.\n"},
    {"scan",
     "Usage: catadb [--db TARGET] scan [--include PATTERN]... [--check] DIR|FILE...\n"
     "Checks the header of every file under each DIR (recursively; hidden entries\n"
     "and links to directories left out) and each FILE with catalist's header\n"
     "check, and stores each file's path below its root, size, time and identity,\n"
     "its entries with the records catalist lists, and its findings (the errors,\n"
     "with line and column). A rescan reads only the files whose size, time or\n"
     "identity changed and removes what the catalog holds of files that are gone.\n"
     "Lists each file added, changed and removed, then the counts. The names\n"
     "checked are *.c and *.h in any case; --include (repeatable) gives others.\n"
     "--check then lists the findings of the catalog as findings does, and exits\n"
     "with 1 when there is any.\n"},
    {"findings",
     "Usage: catadb [--db TARGET] findings [--json]\n"
     "Lists the header errors of the scanned files, one a line as\n"
     "PATH:LINE:COLUMN: error N: MESSAGE, or with --json as an array of objects.\n"
     "Exit status 1 when there is any, 0 when the catalog is clean.\n"},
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

void say(const std::string& msg) {
    std::fflush(stdout);
    std::fprintf(stderr, "catadb: %s\n", msg.c_str());
}

void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// A listing line: the catalog number, and the title on the same line with
// its line breaks shown as blanks; then, where the store gave a path (the
// third column), a tab and the path.
std::string listing(const dbrow& r) {
    std::string s = r[0];
    if (r.size() > 1 && !r[1].empty()) s += ' ' + r[1];
    if (r.size() > 2 && !r[2].empty()) s += '\t' + r[2];
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return s + '\n';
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
        if (code == T_TITLE || code == T_VERSION || code == T_DATE || code == T_FILENAME ||
            code == T_CRC) {
            out += kw + ": " + recs[i][1] + ";\n";
            ++i;
        } else if (code == T_KEYWORDS || code == T_SYSTEM || code == T_SEEALSO ||
                   code == T_AUTHORS || code == T_COMPILERS) {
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

namespace {

std::string csvfield(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string o = "\"";
    for (char c : s) {
        if (c == '"') o += '"';
        o += c;
    }
    return o + "\"";
}

int doload(backend& db, const std::vector<std::string>& args) {
    loadsummary sum;
    bool tty = ::isatty(2) == 1;
    try {
        storeload(db, args, sum, say, [tty](const std::string& line) {
            if (!tty) return;
            std::fprintf(stderr, "\r\033[K%s%s", line.empty() ? "" : "catadb: ", line.c_str());
            std::fflush(stderr);
        });
    } catch (const loadrefused& r) {
        const listerror& err = r.err;
        if (err.line == 0) return failed(err.file + ": " + err.msg + "; nothing loaded");
        return failed(err.file + ":" + std::to_string(err.line) + ": " + err.msg + "; nothing loaded");
    }
    std::printf("loaded %ld entries (%ld records) from %zu list files; replaced %ld stored entries",
                sum.entries, sum.records, sum.files, sum.replaced);
    if (sum.superseded > 0) std::printf(" and %ld of this load", sum.superseded);
    std::printf("\n");
    return DB_OK;
}

int dofind(backend& db, const std::vector<std::string>& words, const std::vector<int>& cols, long limit) {
    query q;
    std::string why;
    if (parsequery(words, q, why) != -1) return usage("find: %s", why.c_str());
    long total = 0;
    std::vector<dbrow> rows = storefind(db, q, cols, limit, total);
    for (const dbrow& r : rows) put(listing(r));
    if (rows.empty()) return DB_EMPTY;
    std::fflush(stdout);
    if (static_cast<long>(rows.size()) < total) {
        std::fprintf(stderr, "%ld entries match, %zu shown\n", total, rows.size());
    } else {
        std::fprintf(stderr, "%ld %s\n", total, total == 1 ? "entry matches" : "entries match");
    }
    return DB_OK;
}

int doshow(backend& db, const std::string& catno) {
    std::vector<std::string> paths;
    std::vector<std::vector<dbrow>> entries = storeshow(db, catno, &paths);
    if (entries.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "catadb: %s: not in the catalog\n", catno.c_str());
        return DB_EMPTY;
    }
    for (const std::vector<dbrow>& recs : entries) put(showheader(catno, recs));
    // The files of scanned entries after every block: catalist reads no
    // further once a comment is not a header.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i].empty()) {
            put("/* entry " + std::to_string(i + 1) + " of " + std::to_string(paths.size()) + ": " + paths[i] +
                " */\n");
        }
    }
    return DB_OK;
}

int dolisting(const std::vector<dbrow>& rows) {
    for (const dbrow& r : rows) put(listing(r));
    return rows.empty() ? DB_EMPTY : DB_OK;
}

int dodups(backend& db) {
    // catno, where (the path of a scanned file, else list file and line), file name
    std::vector<dbrow> rows = storedups(db);
    for (dbrow& r : rows) {
        std::string where = r[4].empty() ? r[1] + ":" + r[2] : r[4];
        r = {r[0], where + (r[3].empty() ? "" : " " + r[3])};
    }
    return dolisting(rows);
}

int doexport(backend& db, bool json) {
    std::string lastcat, lastid;
    long header = 0;
    bool any = false;
    put(json ? "[" : "catno,disk,file,header,seq,code,field,text\n");
    storeall(db, [&](const dbrow& r) {
        // r: catno, disk, file, entry id, seq, code, field, text
        bool fresh = r[3] != lastid;
        if (fresh) header = r[0] == lastcat ? header + 1 : 1;
        std::string h = std::to_string(header);
        if (!json) {
            put(csvfield(r[0]) + "," + r[1] + "," + r[2] + "," + h + "," + r[4] + "," + r[5] + "," +
                csvfield(r[6]) + "," + csvfield(r[7]) + "\n");
        } else {
            if (fresh) {
                put(std::string(any ? "]},\n " : "\n ") + "{\"catno\": " + jsonstr(r[0]) + ", \"disk\": " +
                    r[1] + ", \"file\": " + r[2] + ", \"header\": " + h + ", \"records\": [");
            }
            put(std::string(fresh ? "\n   " : ",\n   ") + "{\"seq\": " + r[4] + ", \"code\": " + r[5] +
                ", \"field\": " + jsonstr(r[6]) + ", \"text\": " + jsonstr(r[7]) + "}");
        }
        any = true;
        lastcat = r[0];
        lastid = r[3];
    });
    if (json) put(any ? "]}\n]\n" : "]\n");
    return DB_OK;
}

int dosite(backend& db, const std::string& dir) {
    try {
        sitesummary s = writesite(db, dir);
        std::printf("wrote %s: %ld entries of %ld catalog numbers on %ld disks, %ld pages, search index %ld bytes\n",
                    dir.c_str(), s.entries, s.numbers, s.disks, s.pages, s.indexbytes);
    } catch (const siteerror& e) {
        return failed(e.msg);
    }
    return DB_OK;
}

const command* findcommand(const std::string& name) {
    for (const command& c : commands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

enum : int { O_DB = 256, O_FIELD, O_LIMIT, O_CSV, O_JSON, O_INCLUDE, O_CHECK };

const option longopts[] = {
    {"db", required_argument, nullptr, O_DB},       {"help", no_argument, nullptr, 'h'},
    {"field", required_argument, nullptr, O_FIELD}, {"limit", required_argument, nullptr, O_LIMIT},
    {"csv", no_argument, nullptr, O_CSV},           {"json", no_argument, nullptr, O_JSON},
    {"include", required_argument, nullptr, O_INCLUDE}, {"check", no_argument, nullptr, O_CHECK},
    {nullptr, 0, nullptr, 0},
};

struct options {
    std::string target = DEFAULTDB;
    bool help = false;
    std::vector<std::string> fields;
    std::string limit;
    int format = 0;  // export: 1 CSV, 2 JSON; findings: 2 JSON
    bool db = false;
    std::vector<std::string> include;  // scan's name patterns
    bool check = false;                // scan --check
};

// Reads the options of args (args[0] is the program) until the first operand
// when inorder, else all of them; the operands go to rest. 0, or the exit
// status of a usage error.
int readopts(std::vector<std::string> args, bool inorder, options& o, std::vector<std::string>& rest,
             const command* cmd) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    optind = 0;  // start afresh
    opterr = 0;
    const char* shortopts = inorder ? "+:h" : ":h";
    int c;
    while ((c = getopt_long(argc, argv.data(), shortopts, longopts, nullptr)) != -1) {
        const char* arg = argv[static_cast<std::size_t>(optind - 1)];
        std::string name = cmd != nullptr ? cmd->name : "";
        if (c == ':') return usage("option '%s' needs a value", arg);
        if (c == '?') {
            if (optopt != 0 && optopt < O_DB) return usage("unknown option '-%c'", optopt);
            return usage("unknown option '%s'", arg);
        }
        if (c == 'h') o.help = true;
        if (c == O_DB) o.target = optarg;
        if ((c == O_FIELD || c == O_LIMIT) && name != "find") return usage("unknown option '%s'", arg);
        if (c == O_CSV && name != "export") return usage("unknown option '%s'", arg);
        if (c == O_JSON && name != "export" && name != "findings") return usage("unknown option '%s'", arg);
        if ((c == O_INCLUDE || c == O_CHECK) && name != "scan") return usage("unknown option '%s'", arg);
        if (c == O_INCLUDE) o.include.push_back(optarg);
        if (c == O_CHECK) o.check = true;
        if (c == O_FIELD) o.fields.push_back(optarg);
        if (c == O_LIMIT) o.limit = optarg;
        if (c == O_CSV || c == O_JSON) {
            int f = c == O_CSV ? 1 : 2;
            if (o.format != 0 && o.format != f) return usage("%s", "export: --csv or --json, not both");
            o.format = f;
        }
    }
    for (int i = optind; i < argc; ++i) rest.push_back(args[static_cast<std::size_t>(i)]);
    return 0;
}

int runcommand(const command* cmd, const options& o, const std::vector<std::string>& rest) {
    std::string name = cmd->name;
    std::vector<int> cols;
    for (const std::string& f : o.fields) {
        int hit = -1;
        for (std::size_t i = 0; i < searchfields.size(); ++i) {
            if (f == searchfields[i].name) hit = static_cast<int>(i);
        }
        if (hit < 0) {
            std::string all;
            for (const searchfield& s : searchfields) all += std::string(all.empty() ? "" : ", ") + s.name;
            return usage("unknown field '%s' (%s)", f.c_str(), all.c_str());
        }
        cols.push_back(hit);
    }
    long limit = 0;
    if (!o.limit.empty()) {
        char* end = nullptr;
        limit = std::strtol(o.limit.c_str(), &end, 10);
        if (*end != '\0' || limit < 1) return usage("--limit: not a count: '%s'", o.limit.c_str());
    }
    std::string catno;
    std::int16_t disk = 0;
    if (name == "load" || name == "find" || name == "scan") {
        if (rest.empty()) return usage("%s: missing operand", cmd->name);
        if (name == "scan") {
            std::string why = scanoperands(rest);
            if (!why.empty()) return failed(why);
        }
    } else if (name == "site") {
        if (rest.size() != 1) return usage("%s: one operand expected", cmd->name);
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
    if (name == "export" && o.format == 0) return usage("%s: --csv or --json needed", cmd->name);
    if (name == "find") {  // a query without words is refused before any database is opened
        query q;
        std::string why;
        if (parsequery(rest, q, why) != -1) return usage("find: %s", why.c_str());
    }
    access how = name == "load" || name == "scan" ? access::load
                 : name == "reindex"                ? access::reindex
                                                    : access::read;
    const std::string target = shown(o.target);
    int status = DB_USAGE;
    try {
        std::unique_ptr<backend> db = openstore(o.target, how);
        if (name == "load") status = doload(*db, rest);
        if (name == "find") status = dofind(*db, rest, cols, limit);
        if (name == "show") status = doshow(*db, catno);
        if (name == "disk") status = dolisting(storedisk(*db, disk));
        if (name == "dups") status = dodups(*db);
        if (name == "export") status = doexport(*db, o.format == 2);
        if (name == "site") status = dosite(*db, rest[0]);
        if (name == "scan") status = doscan(*db, rest, o.include.empty() ? defaultpatterns : o.include, o.check);
        if (name == "findings") status = dofindings(*db, o.format == 2);
        if (name == "reindex") {
            storereindex(*db);
            status = DB_OK;
        }
    } catch (const dberror& e) {
        // A message that names the target already is shown as it is; none
        // shows the password of the target, whatever the back end said.
        std::string msg = redacted(e.msg, secrets(o.target));
        if (msg.rfind(target + ":", 0) == 0) return failed(msg);
        return failed(target + ": " + msg);
    }
    if (std::fflush(stdout) != 0) return failed("cannot write standard output");
    return status;
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back("catadb");
    options o;
    std::vector<std::string> rest;
    // The options before the command, then the command's own: find's stop at
    // the first word of the query, so that a word may begin with '-'.
    if (int st = readopts(args, true, o, rest, nullptr); st != 0) return st;
    const command* cmd = nullptr;
    if (!rest.empty()) {
        cmd = findcommand(rest[0]);
        if (cmd == nullptr) return usage("unknown command '%s'", rest[0].c_str());
        std::vector<std::string> sub = {args[0]};
        sub.insert(sub.end(), rest.begin() + 1, rest.end());
        rest.clear();
        if (int st = readopts(sub, std::strcmp(cmd->name, "find") == 0, o, rest, cmd); st != 0) return st;
    }
    if (o.help) {
        std::fputs(cmd != nullptr ? cmd->help : mainhelp, stdout);
        return std::fflush(stdout) == 0 ? DB_OK : DB_USAGE;
    }
    if (cmd == nullptr) {
        std::fputs(mainhelp, stderr);
        return DB_USAGE;
    }
    if (ispg(o.target) && !haspg()) return failed(shown(o.target) + ": catadb was built without PostgreSQL support");
    return runcommand(cmd, o, rest);
}

}  // namespace catadb
