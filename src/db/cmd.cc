// The command line of catadb and its commands. In order: the help texts;
// the handlers of load, find, show, disk, dups, export and site (scan and
// findings are scan.cc's); the command table, one row per command, and the
// dispatch that reads options with getopt_long and runs a row. Results go
// to standard output, messages to standard error. Called by main.
#include "db/cmd.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "db/lsp.h"
#include "db/out/findfmt.h"
#include "db/out/output.h"
#include "db/scan/scan.h"
#include "db/site/site.h"
#include "db/store/progress.h"
#include "list/format.h"

namespace catadb {

using namespace catalist;

namespace {

constexpr const char* DEFAULTDB = "catalog.db";

constexpr const char* mainhelp =
    "Usage: catadb [--db TARGET] COMMAND [ARGS]\n"
    "Loads catalist list files into the catalog database and answers questions.\n"
    "\n"
    "Commands:\n"
    "  load LISTFILE...       load list files (- for standard input; one\n"
    "                         transaction; a catalog number loaded again\n"
    "                         replaces its earlier entries)\n"
    "  find [--field NAME]... [--limit N [--offset K]] [--format FORMAT]\n"
    "       [--facet FIELD] QUERY...\n"
    "                         entries that match the query, best match first\n"
    "                         (FORMAT: text, json, jsonl or csv), or their\n"
    "                         counts by disk, year, system, keyword or author\n"
    "  show [--format FORMAT] CATNO\n"
    "                         the headers of one catalog number, as catalist\n"
    "                         reads them (FORMAT: text or json)\n"
    "  disk DISK              the entries of one disk in order, with their titles\n"
    "  dups                   the catalog numbers of more than one header\n"
    "  export --csv | --json  every record, for spreadsheets and scripts (also\n"
    "                         --format csv or json)\n"
    "  reindex                rebuild the full-text index from the records\n"
    "  backup FILE            copy the catalog into FILE, a new SQLite file, while\n"
    "                         others use it (PostgreSQL: pg_dump)\n"
    "  site DIR               write the catalog as a static web site into DIR\n"
    "  scan [--include PATTERN]... [--check [--format FORMAT] [--require-header]]\n"
    "       DIR|FILE...       check a tree's headers straight into the catalog;\n"
    "                         a rescan reads only the files that changed\n"
    "                         (scan --forget ROOT: forget a root that is gone)\n"
    "  findings [--format FORMAT | --json] [--require-header]\n"
    "                         the header errors of the scanned files (FORMAT:\n"
    "                         text, json, sarif or github)\n"
    "  lsp                    a language server for editors on standard input and\n"
    "                         output: header errors as you type, hover, completion\n"
    "\n"
    "Options:\n"
    "  --db TARGET   the database: an SQLite file (default catalog.db), :memory:\n"
    "                for one that vanishes at the end (a CI gate), or a\n"
    "                postgresql:// URI or libpq connection string (host=... dbname=...)\n"
    "  -h, --help    show this help; COMMAND --help shows the command's help\n"
    "  --version     print the version and exit (alone: catadb --version)\n"
    "\n"
    "A command's options may stand before or after its operands, but find's\n"
    "stand before the query; after --, every word is an operand.\n"
    "\n"
    "Exit status: 0 success, 1 nothing found by find, show, disk or dups, or a\n"
    "finding of findings or scan --check, 2 bad usage, bad input or a database\n"
    "failure.\n";

// The help text of each command.
constexpr const char* loadhelp =
    "Usage: catadb [--db TARGET] load LISTFILE...\n"
    "Loads catalist list files (records, or the one-line headers of numbering\n"
    "mode; - reads one from standard input) in one transaction. A file that cannot be read, or holds a line that\n"
    "catalist does not write, is refused with its name and line, and nothing of\n"
    "the load is stored. Each header is an entry of its own; the first header of\n"
    "a catalog number in a list file replaces the entries stored for it before.\n"
    "Repeated numbers and replacements are reported on standard error (their\n"
    "count and the first five, where a list file has more).\n";

constexpr const char* findhelp =
    "Usage: catadb [--db TARGET] find [--field NAME]... [--limit N [--offset K]]\n"
    "                                 [--format FORMAT] [--facet FIELD] QUERY...\n"
    "Full-text search over every field of the headers. Prints the catalog number\n"
    "and title of every matching entry (and the path of a scanned one after a\n"
    "tab), best match first, and the number of\n"
    "matches on standard error. Every word must occur; A OR B needs one of them;\n"
    "-word excludes; \"two words\" is a phrase; pre* matches a prefix. Options\n"
    "stand before the query: a word after it spelled as one of them (--field,\n"
    "--limit, --offset, --format, --facet, --db, --help) is refused; to search\n"
    "for it, put -- before the query. --field (repeatable) restricts the search\n"
    "to title, version, date, description, keywords, system, filename,\n"
    "warnings, crc, see-also, authors, compilers or references.\n"
    "The ranking: each word scores 10 in the title, else 5 in the keywords,\n"
    "else 2 in the authors, else 1; the scores are summed, ties go in catalog\n"
    "order. --limit N prints the best N, --offset K passes over the best K\n"
    "first (pages: --limit 20 --offset 20 is the second page).\n"
    "--format text (the default) is the listing above; json an array of\n"
    "objects (catno, header: the entry's place among the entries of its number,\n"
    "title, score, path: where it was scanned, or null); jsonl one such object\n"
    "a line; csv the same columns after a header row.\n"
    "--facet FIELD (disk, year, system, keyword or author) prints instead the\n"
    "number of matching entries for each value of the field, most first, ties\n"
    "by value, in the same formats (text: value, a tab, count). An entry\n"
    "counts once for each of its values; one without the field, not at all.\n"
    "Exit status 1 when nothing matches.\n";

constexpr const char* showhelp =
    "Usage: catadb [--db TARGET] show [--format FORMAT] CATNO\n"
    "Prints the header of every entry of CATNO (such as ZEB101.07), one after\n"
    "another, in the syntax that catalist reads (FORMAT text, the default).\n"
    "--format json gives an array of the entries, each with catno, header (its\n"
    "place from 1), path (where it was scanned, or null) and fields: each\n"
    "field's name with the texts of its records in order. Exit status 1 when\n"
    "the catalog number is not stored.\n";

constexpr const char* diskhelp =
    "Usage: catadb [--db TARGET] disk DISK\n"
    "Lists the entries of disk DISK (such as 101) by file number with their\n"
    "titles. Exit status 1 when the disk has no entries.\n";

constexpr const char* dupshelp =
    "Usage: catadb [--db TARGET] dups\n"
    "Lists every entry whose catalog number another entry has too: catalog\n"
    "number, the path of its scanned file or else its list file and line, file\n"
    "name. Exit status 1 when there is none.\n";

constexpr const char* exporthelp =
    "Usage: catadb [--db TARGET] export --csv | --json | --format FORMAT\n"
    "Writes every record to standard output: CSV with the columns catno, disk,\n"
    "file, header, seq, code, field, text; or JSON, an array of entries each with\n"
    "its records. header counts the entries of one catalog number from 1.\n"
    "--format csv is --csv, --format json is --json.\n";

constexpr const char* reindexhelp =
    "Usage: catadb [--db TARGET] reindex\n"
    "Rebuilds the full-text index from the records table, after the records\n"
    "were changed with SQL of your own.\n";

constexpr const char* backuphelp =
    "Usage: catadb [--db TARGET] backup FILE\n"
    "Copies the SQLite catalog into FILE, a new file that holds the catalog as\n"
    "committed when the copy began, while loads, scans and finds go on. The\n"
    "copy is written beside FILE and takes its name only when it is whole;\n"
    "FILE must not exist. A PostgreSQL catalog is backed up with pg_dump.\n";

constexpr const char* sitehelp =
    "Usage: catadb [--db TARGET] site DIR\n"
    "Writes the catalog as a static web site into DIR: a front page with counts,\n"
    "charts and a search box, a page per disk, per catalog number, keyword and\n"
    "author, and a search index that works from files as well as from a web\n"
    "server. The site is written beside DIR and put in its place by one rename,\n"
    "replacing an earlier site there. DIR must not exist, be empty or hold a\n"
    "site that catadb wrote; anything else is refused.\n";

constexpr const char* scanhelp =
    "Usage: catadb [--db TARGET] scan [--include PATTERN]... [--check [--format FORMAT]\n"
    "              [--require-header]] DIR|FILE...\n"
    "Checks the header of every file under each DIR (recursively; hidden entries\n"
    "and links to directories left out) and each FILE with catalist's header\n"
    "check, and stores each file's path below its root, size, time and identity,\n"
    "its entries with the records catalist lists, and its findings (the errors,\n"
    "with line and column). A rescan reads only the files whose size, time or\n"
    "identity changed and removes what the catalog holds of files that are gone.\n"
    "Lists each file added, changed and removed, then the counts. The names\n"
    "checked are *.c and *.h in any case; --include (repeatable) gives others.\n"
    "--check then lists the findings of the catalog as findings does (in FORMAT,\n"
    "as there; before json or sarif the listing of files goes to standard\n"
    "error), and exits with 1 when there is any. --require-header makes a file\n"
    "without a header a finding too, error 100 at line 1, column 1 (catalist\n"
    "itself does not count it as an error). With --db :memory: the scan and the\n"
    "gate run in a database that is gone at the end, as CI wants it.\n"
    "A directory that cannot be read keeps what the catalog holds below it; the\n"
    "scan names it and exits with 2.\n"
    "\n"
    "Usage: catadb [--db TARGET] scan --forget [--forget] ROOT...\n"
    "Removes from the catalog the files scanned below each ROOT (as given to the\n"
    "scan), with their entries and findings, and says how many. A ROOT that is\n"
    "still there is refused unless --forget is given twice. Exit status 1 when\n"
    "the catalog holds no file of a ROOT.\n";

constexpr const char* findingshelp =
    "Usage: catadb [--db TARGET] findings [--format FORMAT | --json] [--require-header]\n"
    "Lists the header errors of the scanned files. FORMAT is text (the default:\n"
    "one a line as PATH:LINE:COLUMN: error N: MESSAGE, as editors read it), json\n"
    "(an array of objects; --json is the same), sarif (a SARIF 2.1.0 log) or\n"
    "github (GitHub Actions ::error commands). --require-header lists the files\n"
    "without a header too, as error 100 \"file does not begin with a header\".\n"
    "Exit status 1 when there is any, 0 when the catalog is clean.\n";

constexpr const char* lsphelp =
    "Usage: catadb [--db TARGET] lsp [--require-header]\n"
    "A language server (the Language Server Protocol 3.17, JSON-RPC over standard\n"
    "input and output) for editors: the headers of C sources and headers checked\n"
    "as they are typed, with catalist's error numbers, messages and positions;\n"
    "completion of attribute keywords, and of catalog numbers after SEE-ALSO;\n"
    "hover on a catalog number and go to definition of a SEE-ALSO number from\n"
    "the catalog; a quick fix that inserts a header skeleton. A catalog that\n"
    "cannot be opened leaves the checks and keyword completion working. Messages\n"
    "go to standard error. --require-header makes a text without a header a\n"
    "finding too, error 100 at line 1, column 1. Exit status 0 after shutdown and\n"
    "exit, else 1.\n";

// A usage error: "catadb: " and the message on standard error, then where
// the help is, that of the command cmd when it is known (nullptr: catadb's
// own). Returns DB_USAGE.
int vusage(const char* cmd, const char* fmt, std::va_list ap) {
    std::fflush(stdout);
    std::fprintf(stderr, "catadb: ");
    std::vfprintf(stderr, fmt, ap);
    if (cmd != nullptr) {
        std::fprintf(stderr, "\nTry 'catadb %s --help'.\n", cmd);
    } else {
        std::fprintf(stderr, "\nTry 'catadb --help'.\n");
    }
    return DB_USAGE;
}

[[gnu::format(printf, 1, 2)]] int usage(const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int st = vusage(nullptr, fmt, ap);
    va_end(ap);
    return st;
}

// A usage error of the command cmd, which points to that command's help.
[[gnu::format(printf, 2, 3)]] int cmdusage(const char* cmd, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int st = vusage(cmd, fmt, ap);
    va_end(ap);
    return st;
}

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
    return catnotext(static_cast<std::int16_t>(disk), static_cast<std::int16_t>(file)).data();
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

int doload(backend& db, const std::vector<std::string>& args) {
    loadsummary sum;
    try {
        storeload(db, args, sum, say, [](const std::string& line) {
            if (line.empty()) {
                progressend();
            } else {
                progressshow(line);
            }
        });
    } catch (const loadrefused& r) {
        const listerror& err = r.err;
        if (err.line == 0) return failed(err.file + ": " + err.msg + "; nothing loaded");
        return failed(err.file + ":" + std::to_string(err.line) + ": " + err.msg + "; nothing loaded");
    }
    std::string line = "loaded " + counted(sum.entries, "entry", "entries") + " (" +
                       counted(sum.records, "record", "records") + ") from " +
                       counted(static_cast<long long>(sum.files), "list file", "list files") + "; replaced " +
                       counted(sum.replaced, "stored entry", "stored entries");
    if (sum.superseded > 0) line += " and " + thousands(sum.superseded) + " of this load";
    put(line + "\n");
    return DB_OK;
}

// find's output formats, and show's (text or json).
enum class outform { text, json, jsonl, csv };

int outformof(const std::string& name) {
    if (name == "text") return static_cast<int>(outform::text);
    if (name == "json") return static_cast<int>(outform::json);
    if (name == "jsonl") return static_cast<int>(outform::jsonl);
    if (name == "csv") return static_cast<int>(outform::csv);
    return -1;
}

// A text for JSON, or null where it is empty.
std::string jsonornull(const std::string& s) { return s.empty() ? "null" : jsonstr(s); }

// Rows of named columns in one of the formats: text (the rows as text
// gives them), a JSON array, JSON Lines, or CSV after a header row. number
// tells the columns that JSON gives as numbers, nullable those it gives as
// null where empty.
struct table {
    outform form;
    std::vector<std::string> names;
    std::vector<bool> number, nullable;
    bool any = false;

    void begin() {
        if (form == outform::json) put("[");
        if (form == outform::csv) {
            std::string h;
            for (const std::string& n : names) h += (h.empty() ? "" : ",") + n;
            put(h + "\n");
        }
    }
    void row(const dbrow& r, const std::string& text) {
        if (form == outform::text) {
            put(text);
        } else if (form == outform::csv) {
            std::string l;
            for (std::size_t i = 0; i < r.size(); ++i) l += (i > 0 ? "," : "") + csvfield(r[i]);
            put(l + "\n");
        } else {
            std::string o = "{";
            for (std::size_t i = 0; i < r.size(); ++i) {
                o += (i > 0 ? ", " : "") + jsonstr(names[i]) + ": " +
                     (number[i]     ? r[i]
                      : nullable[i] ? jsonornull(r[i])
                                    : jsonstr(r[i]));
            }
            put(form == outform::json ? std::string(any ? ",\n " : "\n ") + o + "}" : o + "}\n");
        }
        any = true;
    }
    void end() {
        if (form == outform::json) put(any ? "\n]\n" : "]\n");
    }
};

int dofind(backend& db, const std::vector<std::string>& words, const std::vector<int>& cols, long limit, long offset,
           outform form, const std::string& facet) {
    query q;
    std::string why;
    if (parsequery(words, q, why) != -1) return cmdusage("find", "find: %s", why.c_str());
    long total = 0;
    std::size_t shown = 0;
    if (!facet.empty()) {
        total = storecount(db, q, cols);
        const bool numeric = facet == "disk" || facet == "year";
        table t{form, {facet, "count"}, {numeric, true}, {false, false}};
        t.begin();
        if (total > 0) {
            for (const dbrow& r : storefacet(db, q, cols, facet)) t.row(r, r[0] + "\t" + r[1] + "\n");
        }
        t.end();
        shown = static_cast<std::size_t>(total);
    } else {
        std::vector<dbrow> rows = storefind(db, q, cols, limit, offset, form != outform::text, total);
        table t{form,
                {"catno", "header", "title", "score", "path"},
                {false, true, false, true, false},
                {false, false, false, false, true}};
        t.begin();
        for (const dbrow& r : rows) t.row({r[0], r[4], r[1], r[3], r[2]}, listing(r));
        t.end();
        shown = rows.size();
    }
    if (total == 0) return DB_EMPTY;
    std::fflush(stdout);
    errno = 0;
    int wrote;
    if (static_cast<long>(shown) < total) {
        wrote = std::fprintf(stderr, "%s match, %s shown\n", counted(total, "entry", "entries").c_str(),
                             thousands(static_cast<long long>(shown)).c_str());
    } else {
        wrote = std::fprintf(stderr, "%s\n", counted(total, "entry matches", "entries match").c_str());
    }
    // The count is part of find's answer: a failed write of it fails find,
    // as a failed write of the entries does. A closed standard error (the
    // guard's descriptor that takes no writes) is no failure.
    if ((wrote < 0 || std::fflush(stderr) != 0) && errno != EBADF) return failed("cannot write standard error");
    return DB_OK;
}

// The entries of catno as JSON: each with its fields, every field's texts
// in the order of its records, the fields in the order they first stand.
void showjson(const std::string& catno, const std::vector<std::vector<dbrow>>& entries,
              const std::vector<std::string>& paths) {
    put("[");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::pair<std::string, std::vector<std::string>>> fields;
        for (const dbrow& r : entries[i]) {
            const std::string name = fieldof(static_cast<std::int16_t>(std::atoi(r[0].c_str())));
            auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
            if (it == fields.end()) it = fields.insert(fields.end(), {name, {}});
            it->second.push_back(r[1]);
        }
        std::string o = std::string(i > 0 ? ",\n " : "\n ") + "{\"catno\": " + jsonstr(catno) +
                        ", \"header\": " + std::to_string(i + 1) + ", \"path\": " + jsonornull(paths[i]) +
                        ", \"fields\": {";
        for (std::size_t f = 0; f < fields.size(); ++f) {
            o += (f > 0 ? ", " : "") + jsonstr(fields[f].first) + ": [";
            for (std::size_t k = 0; k < fields[f].second.size(); ++k) {
                o += (k > 0 ? ", " : "") + jsonstr(fields[f].second[k]);
            }
            o += "]";
        }
        put(o + "}}");
    }
    put(entries.empty() ? "]\n" : "\n]\n");
}

int doshow(backend& db, const std::string& catno, bool json) {
    std::vector<std::string> paths;
    std::vector<std::vector<dbrow>> entries = storeshow(db, catno, &paths);
    if (entries.empty()) {
        if (json) put("[]\n");
        std::fflush(stdout);
        std::fprintf(stderr, "catadb: %s: not in the catalog\n", catno.c_str());
        return DB_EMPTY;
    }
    if (json) {
        showjson(catno, entries, paths);
        return DB_OK;
    }
    for (const std::vector<dbrow>& recs : entries) put(showheader(catno, recs));
    // The files of scanned entries after every block: catalist reads no
    // further once a comment is not a header.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i].empty()) {
            put("/* entry " + thousands(static_cast<long long>(i + 1)) + " of " +
                thousands(static_cast<long long>(paths.size())) + ": " + paths[i] + " */\n");
        }
    }
    return DB_OK;
}

int dolisting(const std::vector<dbrow>& rows) {
    for (const dbrow& r : rows) put(listing(r));
    return rows.empty() ? DB_EMPTY : DB_OK;
}

// Each line as its row comes: a catalog of a million entries holds no list.
int dodups(backend& db) {
    // catno, where (the path of a scanned file, else list file and line), file name
    bool any = false;
    // The sort of the rows by disk takes as much memory as the page cache:
    // both small, the rest goes to temporary files.
    db.cachesize(4096);
    storedups(db, [&](const dbrow& r) {
        std::string where = r[4].empty() ? r[1] + ":" + r[2] : r[4];
        put(listing({r[0], where + (r[3].empty() ? "" : " " + r[3])}));
        any = true;
    });
    return any ? DB_OK : DB_EMPTY;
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
            put(csvfield(r[0]) + "," + r[1] + "," + r[2] + "," + h + "," + r[4] + "," + r[5] + "," + csvfield(r[6]) +
                "," + csvfield(r[7]) + "\n");
        } else {
            if (fresh) {
                put(std::string(any ? "]},\n " : "\n ") + "{\"catno\": " + jsonstr(r[0]) + ", \"disk\": " + r[1] +
                    ", \"file\": " + r[2] + ", \"header\": " + h + ", \"records\": [");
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
        put("wrote " + dir + ": " + counted(s.entries, "entry", "entries") + " of " +
            counted(s.numbers, "catalog number", "catalog numbers") + " on " + counted(s.disks, "disk", "disks") +
            ", " + counted(s.pages, "page", "pages") + ", search index " + counted(s.indexbytes, "byte", "bytes") +
            "\n");
    } catch (const siteerror& e) {
        return failed(e.msg);
    }
    return DB_OK;
}

enum : int {
    O_DB = 256,
    O_FIELD,
    O_LIMIT,
    O_CSV,
    O_JSON,
    O_INCLUDE,
    O_CHECK,
    O_FORMAT,
    O_FORGET,
    O_REQUIREHEADER,
    O_OFFSET,
    O_FACET
};

const option longopts[] = {
    {"db", required_argument, nullptr, O_DB},
    {"help", no_argument, nullptr, 'h'},
    {"field", required_argument, nullptr, O_FIELD},
    {"limit", required_argument, nullptr, O_LIMIT},
    {"csv", no_argument, nullptr, O_CSV},
    {"json", no_argument, nullptr, O_JSON},
    {"include", required_argument, nullptr, O_INCLUDE},
    {"check", no_argument, nullptr, O_CHECK},
    {"format", required_argument, nullptr, O_FORMAT},
    {"forget", no_argument, nullptr, O_FORGET},
    {"require-header", no_argument, nullptr, O_REQUIREHEADER},
    {"offset", required_argument, nullptr, O_OFFSET},
    {"facet", required_argument, nullptr, O_FACET},
    {nullptr, 0, nullptr, 0},
};

// The bit of a command's own option in command::takes (--db and --help
// every command takes).
constexpr unsigned optbit(int opt) { return 1u << (opt - O_DB); }

// The format of export's rows, and findings' --json.
enum class dataformat { none, csv, json };

struct options {
    std::string target = DEFAULTDB;
    bool help = false;
    std::vector<std::string> fields;
    std::string limit;
    std::string offset;                    // find --offset
    std::string facet;                     // find --facet
    dataformat format = dataformat::none;  // --csv, --json (export; findings takes --json)
    std::vector<std::string> include;      // scan's name patterns
    bool check = false;                    // scan --check
    bool formatgiven = false;              // --format, and its value as given
    std::string formatname;                // (read by the command: export's are not findings')
    int findfmt = -1;                      // findings and scan --check: findfmt.h's F_, -1 if not given
    int forget = 0;                        // scan --forget: how many times given
    bool requireheader = false;            // findings and scan --check: list files without a header
};

// A command line as the command's handler gets it: the options, the
// operands, and what they were read as before the database was opened.
struct invocation {
    options o;
    std::vector<std::string> rest;  // the operands
    std::vector<int> cols;          // find --field, as columns of searchfields
    long limit = 0;                 // find --limit; 0 for all
    long offset = 0;                // find --offset
    int outform = 0;                // find's and show's --format: an outform
    std::string catno;              // show's operand in normal form
    std::int16_t disk = 0;          // disk's operand
};

// How many operands a command takes. words: one or more, and the command's
// options stand before the first, so that a word may begin with '-'.
enum class operands { none, one, some, words };

// One command of catadb.
struct command {
    const char* name;
    const char* help;
    unsigned takes;    // its options (optbit of each)
    operands operand;  // its operand rule
    // Reads the operands and options further before any database is opened:
    // 0, or the exit status of a usage error. nullptr: nothing to read.
    int (*ready)(invocation& in);
    access how;  // whether it writes: read, or opened for load or reindex
    int (*handler)(backend& db, const invocation& in);
    // Runs instead of handler, with no database opened for it (the command
    // opens one itself where it wants it); nullptr for the others.
    int (*alone)(const invocation& in) = nullptr;
};

// Standard input can be read once.
int readload(invocation& in) {
    if (std::count(in.rest.begin(), in.rest.end(), "-") > 1) {
        return cmdusage("load", "%s", "load: '-' (standard input) given more than once");
    }
    return 0;
}

int readshow(invocation& in) {
    in.catno = normalcatno(in.rest[0]);
    if (in.catno.empty()) return cmdusage("show", "not a catalog number: '%s'", in.rest[0].c_str());
    if (in.o.formatgiven) {
        in.outform = outformof(in.o.formatname);
        if (in.outform != static_cast<int>(outform::text) && in.outform != static_cast<int>(outform::json)) {
            return cmdusage("show", "--format: '%s' is not text or json", in.o.formatname.c_str());
        }
    }
    return 0;
}

int readdisk(invocation& in) {
    const std::string& a = in.rest[0];
    char* end = nullptr;
    long d = std::strtol(a.c_str(), &end, 10);
    if (a.empty() || *end != '\0' || d < -32768 || d > 32767) {
        return cmdusage("disk", "not a disk number: '%s'", a.c_str());
    }
    in.disk = static_cast<std::int16_t>(d);
    return 0;
}

// --format NAME as one of findfmt.h's F_ in in.o.findfmt: 0, or the exit
// status of a usage error of cmd.
int readfindfmt(invocation& in, const char* cmd) {
    if (!in.o.formatgiven) return 0;
    in.o.findfmt = findformat(in.o.formatname.c_str());
    if (in.o.findfmt < 0) {
        return cmdusage(cmd, "--format: '%s' is not text, json, sarif or github", in.o.formatname.c_str());
    }
    return 0;
}

int readscan(invocation& in) {
    if (in.o.forget > 0) {
        if (in.o.check || in.o.formatgiven || in.o.requireheader || !in.o.include.empty()) {
            return cmdusage("scan", "%s", "scan: --forget takes no --include, --check, --format or --require-header");
        }
        std::string why = forgetoperands(in.rest, in.o.forget > 1);
        return why.empty() ? 0 : failed(why);
    }
    if (in.o.formatgiven && !in.o.check) return cmdusage("scan", "%s", "scan: --format goes with --check");
    if (in.o.requireheader && !in.o.check) {
        return cmdusage("scan", "%s", "scan: --require-header goes with --check");
    }
    if (int st = readfindfmt(in, "scan"); st != 0) return st;
    if (in.o.findfmt < 0) in.o.findfmt = F_TEXT;
    std::string why = scanoperands(in.rest);
    return why.empty() ? 0 : failed(why);
}

// --json is --format json.
int readfindings(invocation& in) {
    if (int st = readfindfmt(in, "findings"); st != 0) return st;
    if (in.o.format == dataformat::json) {
        if (in.o.findfmt >= 0 && in.o.findfmt != F_JSON) return cmdusage("findings", "%s", "findings: one format only");
        in.o.findfmt = F_JSON;
    }
    if (in.o.findfmt < 0) in.o.findfmt = F_TEXT;
    return 0;
}

// --format csv or json is --csv or --json.
int readexport(invocation& in) {
    if (in.o.formatgiven) {
        dataformat f = in.o.formatname == "csv"    ? dataformat::csv
                       : in.o.formatname == "json" ? dataformat::json
                                                   : dataformat::none;
        if (f == dataformat::none) {
            return cmdusage("export", "--format: '%s' is not csv or json", in.o.formatname.c_str());
        }
        if (in.o.format != dataformat::none && in.o.format != f) {
            return cmdusage("export", "%s", "export: one format only");
        }
        in.o.format = f;
    }
    if (in.o.format == dataformat::none) return cmdusage("export", "%s", "export: --csv, --json or --format needed");
    return 0;
}

// A query without words is refused before any database is opened, and so
// are a format, a facet or an offset find does not take.
int readfind(invocation& in) {
    query q;
    std::string why;
    if (parsequery(in.rest, q, why) != -1) return cmdusage("find", "find: %s", why.c_str());
    if (in.o.formatgiven) {
        in.outform = outformof(in.o.formatname);
        if (in.outform < 0) {
            return cmdusage("find", "--format: '%s' is not text, json, jsonl or csv", in.o.formatname.c_str());
        }
    }
    if (!in.o.facet.empty()) {
        bool known = false;
        for (const char* f : facetfields) known = known || in.o.facet == f;
        if (!known) {
            return cmdusage("find", "--facet: '%s' is not disk, year, system, keyword or author", in.o.facet.c_str());
        }
        if (!in.o.limit.empty() || !in.o.offset.empty()) {
            return cmdusage("find", "%s", "find: --facet counts every match: no --limit or --offset");
        }
    }
    if (!in.o.offset.empty()) {
        char* end = nullptr;
        errno = 0;
        in.offset = std::strtol(in.o.offset.c_str(), &end, 10);
        if (in.o.offset.empty() || *end != '\0' || in.offset < 0 || errno == ERANGE || in.o.offset[0] < '0' ||
            in.o.offset[0] > '9') {
            return cmdusage("find", "--offset: not a count: '%s'", in.o.offset.c_str());
        }
    }
    return 0;
}

int runload(backend& db, const invocation& in) { return doload(db, in.rest); }
int runfind(backend& db, const invocation& in) {
    return dofind(db, in.rest, in.cols, in.limit, in.offset, static_cast<outform>(in.outform), in.o.facet);
}
int runshow(backend& db, const invocation& in) {
    return doshow(db, in.catno, in.outform == static_cast<int>(outform::json));
}
int rundisk(backend& db, const invocation& in) { return dolisting(storedisk(db, in.disk)); }
int rundups(backend& db, const invocation&) { return dodups(db); }
int runexport(backend& db, const invocation& in) { return doexport(db, in.o.format == dataformat::json); }
int runsite(backend& db, const invocation& in) { return dosite(db, in.rest[0]); }

// A PostgreSQL catalog is the server's to copy: refused before connecting.
int readbackup(invocation& in) {
    if (!ispg(in.o.target)) return 0;
    return failed("backup: a PostgreSQL catalog is backed up with pg_dump, as the manual shows");
}

int runbackup(backend& db, const invocation& in) {
    std::string why = storebackup(db, in.rest[0]);
    if (!why.empty()) return failed(why);
    std::printf("backed up %s to %s\n", shown(in.o.target).c_str(), in.rest[0].c_str());
    return DB_OK;
}
int runscan(backend& db, const invocation& in) {
    if (in.o.forget > 0) return doforget(db, in.rest);
    return doscan(db, in.rest, in.o.include.empty() ? defaultpatterns : in.o.include, in.o.check, in.o.findfmt,
                  in.o.requireheader);
}
int runfindings(backend& db, const invocation& in) { return dofindings(db, in.o.findfmt, in.o.requireheader); }
int runlsp(const invocation& in) { return dolsp(in.o.target, 0, 1, in.o.requireheader); }
int runreindex(backend& db, const invocation&) {
    storereindex(db);
    return DB_OK;
}

const command commands[] = {
    {"load", loadhelp, 0, operands::some, readload, access::load, runload},
    {"find", findhelp, optbit(O_FIELD) | optbit(O_LIMIT) | optbit(O_OFFSET) | optbit(O_FORMAT) | optbit(O_FACET),
     operands::words, readfind, access::read, runfind},
    {"show", showhelp, optbit(O_FORMAT), operands::one, readshow, access::read, runshow},
    {"disk", diskhelp, 0, operands::one, readdisk, access::read, rundisk},
    {"dups", dupshelp, 0, operands::none, nullptr, access::read, rundups},
    {"export", exporthelp, optbit(O_CSV) | optbit(O_JSON) | optbit(O_FORMAT), operands::none, readexport, access::read,
     runexport},
    {"reindex", reindexhelp, 0, operands::none, nullptr, access::reindex, runreindex},
    {"site", sitehelp, 0, operands::one, nullptr, access::read, runsite},
    {"backup", backuphelp, 0, operands::one, readbackup, access::read, runbackup},
    {"scan", scanhelp,
     optbit(O_INCLUDE) | optbit(O_CHECK) | optbit(O_FORMAT) | optbit(O_FORGET) | optbit(O_REQUIREHEADER),
     operands::some, readscan, access::load, runscan},
    {"findings", findingshelp, optbit(O_JSON) | optbit(O_FORMAT) | optbit(O_REQUIREHEADER), operands::none,
     readfindings, access::read, runfindings},
    {"lsp", lsphelp, optbit(O_REQUIREHEADER), operands::none, nullptr, access::read, nullptr, runlsp},
};

const command* findcommand(const std::string& name) {
    for (const command& c : commands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Whether the long option at longopts[i] is one that cmd takes.
bool takesopt(const command& cmd, std::size_t i) {
    int v = longopts[i].val;
    return v == O_DB || v == 'h' || (cmd.takes & optbit(v)) != 0;
}

// Whether word is spelled as a long option of cmd: --NAME, or --NAME=VALUE
// of one that takes a value.
bool likeoption(const command& cmd, const std::string& word) {
    if (word.compare(0, 2, "--") != 0) return false;
    for (std::size_t i = 0; longopts[i].name != nullptr; ++i) {
        if (!takesopt(cmd, i)) continue;
        const std::string name = std::string("--") + longopts[i].name;
        if (word == name) return true;
        if (longopts[i].has_arg == required_argument && word.compare(0, name.size() + 1, name + "=") == 0) return true;
    }
    return false;
}

// Reads the options of args (args[0] is the program) until the first operand
// when inorder, else all of them, wherever they stand; the operands go to
// rest in the order given. cmd is the command whose own options may stand
// there (nullptr: none may). After the first word of a query, read in order,
// a word spelled as one of the command's long options is refused, unless
// "--" ended the options. 0, or the exit status of a usage error.
int readopts(std::vector<std::string> args, bool inorder, options& o, std::vector<std::string>& rest,
             const command* cmd) {
    const char* name = cmd != nullptr ? cmd->name : nullptr;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    optind = 0;  // start afresh
    opterr = 0;
    const char* shortopts = inorder ? "+:h" : ":h";
    int c, at = -1, lastind = 1;  // lastind: optind after the last option read
    while ((c = getopt_long(argc, argv.data(), shortopts, longopts, &at)) != -1) {
        lastind = optind;
        // A long option's own name: its value may stand in the next word.
        std::string optname = at >= 0 ? std::string("--") + longopts[at].name : "";
        at = -1;
        const char* arg = !optname.empty() ? optname.c_str() : argv[static_cast<std::size_t>(optind - 1)];
        if (c == ':') return cmdusage(name, "option '%s' needs a value", arg);
        if (c == '?') {
            if (optopt != 0 && optopt < O_DB) return cmdusage(name, "unknown option '-%c'", optopt);
            return cmdusage(name, "unknown option '%s'", arg);
        }
        if (c == 'h') o.help = true;
        if (c == O_DB) o.target = optarg;
        if (c > O_DB && (cmd == nullptr || (cmd->takes & optbit(c)) == 0)) {
            return cmdusage(name, "unknown option '%s'", arg);
        }
        if (c == O_INCLUDE) o.include.push_back(optarg);
        if (c == O_CHECK) o.check = true;
        if (c == O_FORGET) ++o.forget;
        if (c == O_REQUIREHEADER) o.requireheader = true;
        if (c == O_FORMAT) {
            if (o.formatgiven && o.formatname != optarg) return cmdusage(name, "%s: one format only", name);
            o.formatgiven = true;
            o.formatname = optarg;
        }
        if (c == O_FIELD) o.fields.push_back(optarg);
        if (c == O_LIMIT) o.limit = optarg;
        if (c == O_OFFSET) o.offset = optarg;
        if (c == O_FACET) {
            if (!o.facet.empty() && o.facet != optarg) return cmdusage(name, "%s", "find: one facet only");
            o.facet = optarg;
        }
        if (c == O_CSV || c == O_JSON) {
            dataformat f = c == O_CSV ? dataformat::csv : dataformat::json;
            if (o.format != dataformat::none && o.format != f) {
                return cmdusage(name, "%s", "export: --csv or --json, not both");
            }
            o.format = f;
        }
    }
    // getopt_long has moved the operands behind the options in argv (not in
    // args): they are taken from there.
    const bool ended = optind > lastind;  // "--" stood before the operands
    for (int i = optind; i < argc; ++i) {
        std::string word = argv[static_cast<std::size_t>(i)];
        if (inorder && cmd != nullptr && !ended && likeoption(*cmd, word)) {
            return cmdusage(name,
                            "%s: '%s' after the query is an option: put the options first, or '--' before the"
                            " query to search for it",
                            name, word.c_str());
        }
        rest.push_back(std::move(word));
    }
    return 0;
}

int runcommand(const command& cmd, invocation& in) {
    for (const std::string& f : in.o.fields) {
        int hit = -1;
        for (std::size_t i = 0; i < searchfields.size(); ++i) {
            if (f == searchfields[i].name) hit = static_cast<int>(i);
        }
        if (hit < 0) {
            std::string all;
            for (const searchfield& s : searchfields) all += std::string(all.empty() ? "" : ", ") + s.name;
            return cmdusage(cmd.name, "unknown field '%s' (%s)", f.c_str(), all.c_str());
        }
        in.cols.push_back(hit);
    }
    if (!in.o.limit.empty()) {
        char* end = nullptr;
        in.limit = std::strtol(in.o.limit.c_str(), &end, 10);
        if (*end != '\0' || in.limit < 1) return cmdusage(cmd.name, "--limit: not a count: '%s'", in.o.limit.c_str());
    }
    const std::size_t n = in.rest.size();
    if ((cmd.operand == operands::some || cmd.operand == operands::words) && n == 0) {
        return cmdusage(cmd.name, "%s: missing operand", cmd.name);
    }
    if (cmd.operand == operands::one && n != 1) return cmdusage(cmd.name, "%s: one operand expected", cmd.name);
    if (cmd.operand == operands::none && n != 0) return cmdusage(cmd.name, "%s takes no operand", cmd.name);
    if (cmd.ready != nullptr) {
        if (int st = cmd.ready(in); st != 0) return st;
    }
    targetkind kind = kindof(in.o.target);
    if (kind == targetkind::empty) {
        return usage("%s",
                     "--db: an empty target (give an SQLite file, :memory:, or a PostgreSQL URI or"
                     " connection string)");
    }
    if (kind == targetkind::refused) {
        // Not shown, and never made a file of: it holds a password.
        return usage("%s",
                     "--db: the target holds 'password=' but is neither a postgresql:// URI nor a connection"
                     " string of libpq's keywords (host=... dbname=...); it is not taken for a file name");
    }
    if (cmd.alone != nullptr) return cmd.alone(in);
    const std::string target = shown(in.o.target);
    int status = DB_USAGE;
    try {
        std::unique_ptr<backend> db = openstore(in.o.target, cmd.how);
        status = cmd.handler(*db, in);
    } catch (const dberror& e) {
        // The target is named once, as shown; none of the back end's words
        // shows the password of the target, whatever it said.
        std::string msg = e.msg;
        if (msg.rfind(target + ": ", 0) == 0) msg.erase(0, target.size() + 2);
        return failed(target + ": " + redacted(msg, secrets(in.o.target)));
    }
    // A write that failed before this flush leaves nothing for it to fail on,
    // only the stream's error flag.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return failed("cannot write standard output");
    return status;
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back("catadb");
    invocation in;
    std::vector<std::string> rest;
    // The options before the command, then the command's own: find's stop at
    // the first word of the query, so that a word may begin with '-'.
    if (int st = readopts(args, true, in.o, rest, nullptr); st != 0) return st;
    const command* cmd = nullptr;
    if (!rest.empty()) {
        cmd = findcommand(rest[0]);
        if (cmd == nullptr) return usage("unknown command '%s'", rest[0].c_str());
        std::vector<std::string> sub = {args[0]};
        sub.insert(sub.end(), rest.begin() + 1, rest.end());
        if (int st = readopts(sub, cmd->operand == operands::words, in.o, in.rest, cmd); st != 0) return st;
    }
    if (in.o.help) {
        std::fputs(cmd != nullptr ? cmd->help : mainhelp, stdout);
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? DB_OK : DB_USAGE;
    }
    if (cmd == nullptr) {
        std::fputs(mainhelp, stderr);
        return DB_USAGE;
    }
    if (ispg(in.o.target) && !haspg()) {
        return failed(shown(in.o.target) + ": catadb was built without PostgreSQL support");
    }
    return runcommand(*cmd, in);
}

}  // namespace catadb
