// One whole run of catalist on a scratch directory, and the checks after it:
//  - the status is 0 or 255; a run-ending report is on the report stream
//    exactly when the run ended through it; nothing is reported after a run
//    that returned; no descriptor is left open;
//  - every file that was there before holds its old content or exactly its
//    renumbered content (one or more renumberings, the last one's number);
//  - a file that a file argument matches is never the list file that the
//    run writes: the run refuses with status 255 and leaves it as it was;
//  - nothing appears but the list file and, when the console says so, a
//    HDR.$$$ (a piece of a renumbered copy) or a NUM.BAK (an old content);
//    nothing disappears but a leftover of that kind that the console names;
//  - a list file written by a run that ended normally is well formed: lines
//    ending in CR LF, each a record or the continuation of the value of the
//    record before, or in numbering mode each a generated header of a file
//    that exists, and one 0x1A at the end; every sequence number
//    shown in files and list lines is used once.
#include "support/wholerun.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "run/run.h"
#include "support/testsrc.h"

namespace catalist {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAXARGS = 16;
constexpr std::size_t MAXSECTIONS = 24;
constexpr std::size_t MAXNAME = 100;
constexpr std::size_t SKIPMAX = 200;  // characters of an old number that numbering refuses
constexpr const char* TEMP = "HDR.$$$";
constexpr const char* BAK = "NUM.BAK";

// ---------------------------------------------------------------- the input

struct section {
    char kind;
    std::string name, target, content;
};

struct plan {
    std::vector<std::string> args;
    std::vector<section> sections;
    int fault = 0;
};

std::string safename(std::string s) {
    for (char& c : s)
        if (c == '\0') c = '_';
    std::size_t lead = s.find_first_not_of('/');
    s.erase(0, lead == std::string::npos ? s.size() : lead);
    for (std::size_t p; (p = s.find("..")) != std::string::npos;) s[p + 1] = '_';
    return s;
}

std::string safearg(const std::string& a) {
    if (!a.empty() && a[0] == '-') {
        if (a.size() >= 2 && (a[1] == 'o' || a[1] == 'O')) return a.substr(0, 2) + safename(a.substr(2));
        std::string o = a;
        for (char& c : o)
            if (c == '\0') c = '_';
        return o;
    }
    return safename(a);
}

plan decode(const std::string& in) {
    plan p;
    std::size_t eol = in.find('\n');
    std::string line = in.substr(0, eol);
    for (std::size_t start = 0;;) {
        if (p.args.size() == MAXARGS) break;
        std::size_t sp = line.find(' ', start);
        p.args.push_back(safearg(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start)));
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    if (line.empty()) p.args.clear();
    std::size_t pos = eol == std::string::npos ? in.size() : eol + 1;
    while (pos < in.size() && p.sections.size() < MAXSECTIONS) {
        if (in[pos] != '@') {
            std::size_t next = in.find("\n@", pos);
            if (next == std::string::npos) break;
            pos = next + 1;
            continue;
        }
        std::size_t hend = in.find('\n', pos);
        std::string head = in.substr(pos + 1, hend == std::string::npos ? std::string::npos : hend - pos - 1);
        std::string content;
        if (hend == std::string::npos) {
            pos = in.size();
        } else {
            std::size_t next = in.find("\n@", hend);
            std::size_t cend = next == std::string::npos ? in.size() : next;
            if (cend > hend) content = in.substr(hend + 1, cend - hend - 1);
            pos = next == std::string::npos ? in.size() : next + 1;
        }
        if (head.empty()) continue;
        section s;
        s.kind = head[0];
        std::string rest = head.substr(1);
        if (s.kind == '!') {
            int k = 0;
            for (char c : rest) {
                if (c < '0' || c > '9' || k > 9999) break;
                k = k * 10 + (c - '0');
            }
            p.fault = k;
            continue;
        }
        if (s.kind == 'l' || s.kind == 'h') {
            std::size_t gt = rest.find('>');
            if (gt == std::string::npos) continue;
            s.target = safename(rest.substr(gt + 1)).substr(0, MAXNAME);
            rest.resize(gt);
        }
        s.name = safename(rest).substr(0, MAXNAME);
        s.content = std::move(content);
        p.sections.push_back(std::move(s));
    }
    return p;
}

void makeparents(const std::string& path) {
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
}

void build(const plan& p) {
    for (const section& s : p.sections) {
        if (s.name.empty()) continue;
        makeparents(s.name);
        switch (s.kind) {
        case 'f': {
            if (::access(s.name.c_str(), F_OK) == 0 || errno != ENOENT) break;
            std::ofstream out(s.name, std::ios::binary);
            out.write(s.content.data(), static_cast<std::streamsize>(s.content.size()));
            break;
        }
        case 'd':
            ::mkdir(s.name.c_str(), 0755);
            break;
        case 'l':  // a link the system refuses is left out, as a taken name is
            if (::symlink(s.target.c_str(), s.name.c_str()) != 0) break;
            break;
        case 'h':
            if (::link(s.target.c_str(), s.name.c_str()) != 0) break;
            break;
        default:
            break;
        }
    }
}

// ------------------------------------------------------------- the scratch

std::string rundir() {
    static std::string dir;
    if (!dir.empty()) return dir;
    std::string base = "/dev/shm";  // memory: numbering syncs every file it writes
    struct stat st;
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(base.c_str(), W_OK) != 0) {
        const char* t = std::getenv("TMPDIR");
        base = t != nullptr && *t != '\0' ? t : "/tmp";
    }
    // Those of processes that are gone (a failed check aborts) go first.
    const std::string stem = "catalist-wholerun-";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(base, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind(stem, 0) != 0 || n.size() == stem.size() ||
            n.find_first_not_of("0123456789", stem.size()) != std::string::npos)
            continue;
        long pid = std::atol(n.c_str() + stem.size());
        std::error_code ec2;
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec2);
    }
    dir = base + "/" + stem + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(rundir(), ec);
    });
    return dir;
}

void emptyscratch() {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(".", ec)) {
        std::error_code ec2;
        fs::remove_all(e.path(), ec2);
    }
}

struct node {
    char type = '?';  // f regular, d directory, l symbolic link, o other
    std::string content, target;
    unsigned long long dev = 0, ino = 0;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry below the current directory by its path, links not followed.
void walk(const std::string& dir, std::map<std::string, node>& out) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
    for (const std::string& n : names) {
        std::string path = dir + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        node x;
        x.dev = st.st_dev;
        x.ino = st.st_ino;
        if (S_ISREG(st.st_mode)) {
            x.type = 'f';
            x.content = slurp(path);
        } else if (S_ISDIR(st.st_mode)) {
            x.type = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            x.type = 'l';
            std::vector<char> buf(4096);
            ssize_t k = ::readlink(path.c_str(), buf.data(), buf.size());
            if (k > 0) x.target.assign(buf.data(), static_cast<std::size_t>(k));
        } else {
            x.type = 'o';
        }
        out[path] = x;
        if (x.type == 'd') walk(path + "/", out);
    }
}

int openfds() {
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (struct dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

std::string basename(const std::string& path) {
    std::size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string dirname(const std::string& path) {
    std::size_t s = path.rfind('/');
    return s == std::string::npos ? std::string() : path.substr(0, s + 1);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// ---------------------------------------------------- the model of the run

// The characters a DOS text read gives: up to 0x1A, CR LF as LF, a CR right
// before the end lost.
std::string dosdata(const std::string& raw) {
    std::string text = raw.substr(0, raw.find('\x1a'));
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                out += '\n';
                ++i;
                continue;
            }
            if (i + 1 == text.size()) break;
        }
        out += text[i];
    }
    return out;
}

// What a DOS text write puts on disk: every LF as CR LF.
std::string dosbytes(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string fmt(const char* f, int v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// A file's old content cut where numbering cuts it: up to the first ':'
// (included), and the rest after the first ';' that follows.
struct cut {
    std::string head, rest;
    bool colon = false, semi = false;
};

cut cutfile(const std::string& raw) {
    cut c;
    std::string text = dosdata(raw);
    std::size_t colon = text.find(':');
    c.colon = colon != std::string::npos;
    c.head = dosbytes(text.substr(0, c.colon ? colon + 1 : text.size()));
    if (!c.colon) return c;
    std::size_t semi = text.find(';', colon + 1);
    c.semi = semi != std::string::npos && semi - colon - 1 < SKIPMAX;
    if (c.semi) c.rest = dosbytes(text.substr(semi + 1));
    return c;
}

std::string newnumber(int vol, int seq) { return "  ZEB" + fmt("%03d", vol) + "." + fmt("%02d", seq) + ";"; }

// Whether got is old renumbered k times (1 <= k <= maxk), the last time with
// volume vol and a sequence number in 1..maxseq, which goes to seq. Each
// renumbering keeps the head, puts its number in place of the previous one
// and adds a line end, so k renumberings end in k CR LF and one 0x1A.
bool renumbered(const std::string& old, const std::string& got, int vol, int maxseq, int maxk, int& seq) {
    cut c = cutfile(old);
    if (!c.colon || !c.semi) return false;
    std::string lead = c.head + "  ZEB" + fmt("%03d", vol) + ".";
    if (got.compare(0, lead.size(), lead) != 0) return false;
    std::size_t semi = got.find(';', lead.size());
    if (semi == std::string::npos) return false;
    std::string digits = got.substr(lead.size(), semi - lead.size());
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int s = std::atoi(digits.c_str());
    if (s < 1 || s > maxseq || fmt("%02d", s) != digits) return false;
    std::size_t at = semi + 1;
    if (got.compare(at, c.rest.size(), c.rest) != 0) return false;
    at += c.rest.size();
    int k = 0;
    while (got.compare(at, 2, "\r\n") == 0) {
        at += 2;
        ++k;
    }
    if (k < 1 || k > maxk || got.size() != at + 1 || got[at] != '\x1a') return false;
    seq = s;
    return true;
}

// Whether got is a start of the copy that numbering writes of old, for any
// sequence number up to maxseq and up to maxk renumberings; a copy of a file
// without a ';' after its ':' ends after the new number.
bool copypiece(const std::string& old, const std::string& got, int vol, int maxseq, int maxk) {
    cut c = cutfile(old);
    for (int s = 1; s <= maxseq; ++s)
        for (int k = 1; k <= maxk; ++k) {
            std::string full = c.head + newnumber(vol, s);
            if (c.semi) {
                full += c.rest;
                for (int i = 0; i < k; ++i) full += "\r\n";
                full += '\x1a';
            }
            if (got.size() <= full.size() && full.compare(0, got.size(), got) == 0) return true;
        }
    return false;
}

char upc(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// '*' any run of characters, '?' any one, letters of either case alike.
bool globfold(const std::string& p, const std::string& n) {
    std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (pi < p.size() && (p[pi] == '?' || upc(p[pi]) == upc(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// The DOS rule: a name without a dot also matches as "name.".
bool dosmatches(const std::string& pattern, const std::string& name) {
    if (globfold(pattern, name)) return true;
    return name.find('.') == std::string::npos && globfold(pattern, name + ".");
}

struct nodeid {
    unsigned long long dev, ino;
    bool operator<(const nodeid& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// What the file arguments match before the run: the files by identity, and
// how often each real path is visited.
void expand(const std::vector<std::string>& fileargs, std::set<nodeid>& nodes, std::map<std::string, int>& visits) {
    for (const std::string& arg : fileargs) {
        std::size_t slash = arg.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : arg.substr(0, slash + 1);
        std::string pattern = slash == std::string::npos ? arg : arg.substr(slash + 1);
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (d == nullptr) continue;
        std::vector<std::string> names;
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
        for (const std::string& n : names) {
            if (!dosmatches(pattern, n)) continue;
            std::string path = dir + n;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            nodes.insert({st.st_dev, st.st_ino});
            std::vector<char> real(PATH_MAX + 1);
            if (::realpath(path.c_str(), real.data()) != nullptr) ++visits[real.data()];
        }
    }
}

std::string realof(const std::string& path) {
    std::vector<char> real(PATH_MAX + 1);
    return ::realpath(path.c_str(), real.data()) != nullptr ? std::string(real.data()) : std::string();
}

// ------------------------------------------------------------ the list file

bool numfield(const std::string& text, const char* f) {
    if (text.empty() || text.size() > 7) return false;
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return false;
    std::string t = text.substr(start);
    std::size_t d = t[0] == '-' ? 1 : 0;
    if (d == t.size() || t.find_first_not_of("0123456789", d) != std::string::npos) return false;
    return fmt(f, std::atoi(t.c_str())) == text;
}

// "%3d %9s %s" of a code, a catalog number ("" or "ZEB%03d.%02d") and a value
// whose leading blanks were skipped.
std::string recordfault(const std::string& line) {
    std::size_t sp = line.find(' ', line.find_first_not_of(' '));
    if (sp == std::string::npos || !numfield(line.substr(0, sp), "%3d")) return "bad code field";
    std::size_t at = sp + 1;
    std::size_t catstart = line.find_first_not_of(' ', at);
    std::string text;
    if (line.compare(at, 9, std::string(9, ' ')) == 0 && (line.size() == at + 9 || line[at + 9] == ' ')) {
        if (line.size() < at + 10) return "no value after an empty catalog number";
        text = line.substr(at + 10);
    } else {
        if (catstart == std::string::npos) return "no catalog number";
        std::size_t catend = line.find(' ', catstart);
        if (catend == std::string::npos) return "nothing after the catalog number";
        std::string cat = line.substr(catstart, catend - catstart);
        std::size_t width = catend - at;
        if (width < 9) return "catalog number field narrower than 9";
        if (width > 9 && catstart != at) return "padded catalog number wider than 9";
        std::size_t dot = cat.find('.');
        if (cat.compare(0, 3, "ZEB") != 0 || dot == std::string::npos || !numfield(cat.substr(3, dot - 3), "%03d") ||
            !numfield(cat.substr(dot + 1), "%02d"))
            return "catalog number not ZEB%03d.%02d";
        text = line.substr(catend + 1);
    }
    if (!text.empty() && static_cast<unsigned char>(text[0]) <= 0x20) return "value starts with a blank";
    return "";
}

// "/* HEADER: ZEB%03d.%02d; FILENAME: %s; */"; the sequence number goes to seq.
std::string numlinefault(const std::string& line, int vol, int maxseq, const std::set<std::string>& names, int& seq) {
    std::string lead = "/* HEADER: ZEB" + fmt("%03d", vol) + ".";
    if (line.compare(0, lead.size(), lead) != 0) return "not a numbering-mode line";
    std::size_t semi = line.find(';', lead.size());
    if (semi == std::string::npos) return "no ';' after the number";
    std::string digits = line.substr(lead.size(), semi - lead.size());
    if (!numfield(digits, "%02d") || digits[0] == ' ' || digits[0] == '-') return "bad sequence number";
    seq = std::atoi(digits.c_str());
    if (seq < 1 || seq > maxseq) return "sequence number out of range";
    const std::string mid = "; FILENAME: ", tail = "; */";
    if (line.compare(semi, mid.size(), mid) != 0) return "no FILENAME";
    std::size_t nstart = semi + mid.size();
    if (line.size() < nstart + tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return "no closing \"; */\"";
    std::string name = line.substr(nstart, line.size() - tail.size() - nstart);
    if (names.count(name) == 0) return "names no file there is";
    return "";
}

// The list file's faults: "" when every line is well formed; ended says
// whether the run ended normally, so that the list must end in one 0x1A.
std::string listfault(const std::string& list, bool nummode, bool ended, int vol, int maxseq,
                      const std::set<std::string>& names, std::vector<int>& seqs) {
    std::string body = list;
    std::size_t eof = list.find('\x1a');
    if (eof != std::string::npos && eof + 1 != list.size()) {
        std::size_t line =
            static_cast<std::size_t>(std::count(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(eof), '\n')) +
            1;
        return "a 0x1A in line " + std::to_string(line) + ", before the end";
    }
    if (ended && eof == std::string::npos) return "does not end in 0x1A";
    if (eof != std::string::npos) body.resize(eof);
    if (!body.empty() && (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0))
        return "last line does not end in CR LF";
    std::size_t lineno = 0;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find("\r\n", at);
        std::string line = body.substr(at, end - at);
        at = end + 2;
        ++lineno;
        std::string why;
        if (line.find('\n') != std::string::npos) {
            why = "a line feed without CR";
        } else if (nummode) {
            int s = 0;
            why = numlinefault(line, vol, maxseq, names, s);
            if (why.empty()) seqs.push_back(s);
        } else {
            // A value that spans lines (an item may hold line ends) goes on in
            // lines of its own, after its record.
            why = recordfault(line);
            if (!why.empty() && lineno > 1) why.clear();
        }
        if (!why.empty()) return "line " + std::to_string(lineno) + " (" + line.substr(0, 120) + "): " + why;
    }
    return "";
}

// ---------------------------------------------------------------- the run

struct captured {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = nullptr;
    void open() { f = ::open_memstream(&buf, &len); }
    std::string close() {
        std::string s;
        if (f != nullptr) {
            std::fclose(f);
            s.assign(buf, len);
            std::free(buf);
        }
        f = nullptr;
        buf = nullptr;
        len = 0;
        return s;
    }
};

struct runresult {
    int status = 0;
    bool ended = false;  // through the run-ending report
    bool other = false;  // something else was thrown
    std::string console, reports;
};

runresult runargs(const std::vector<std::string>& args, int fault) {
    std::vector<std::string> words = args;
    words.insert(words.begin(), "catalist");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    resetglobals();  // before the capture: it points the console back at stdout
    std::FILE* oldconsole = console;
    std::FILE* oldreports = reports;
    captured con, rep;
    con.open();
    rep.open();
    console = con.f;
    reports = rep.f;
    runresult r;
    faultreset(fault);
    try {
        r.status = run(static_cast<int>(words.size()), argv.data());
    } catch (const runend& e) {
        closeall();
        r.status = e.status;
        r.ended = true;
    } catch (...) {
        closeall();
        r.other = true;
    }
    faultreset(0);
    std::fflush(console);
    console = oldconsole;
    reports = oldreports;
    r.console = con.close();
    r.reports = rep.close();
    return r;
}

// For a person reproducing an input: the console, the reports and every entry
// after the run, on the standard error stream.
void show(const runresult& r, const std::map<std::string, node>& after) {
    std::fprintf(stderr, "status %d%s\n-- console:\n%s\n-- reports:\n%s\n", r.status,
                 r.ended ? " (run-ending report)" : "", r.console.c_str(), r.reports.c_str());
    for (const auto& [path, x] : after) {
        std::fprintf(stderr, "-- %s [%c]%s%s\n", path.c_str(), x.type, x.type == 'l' ? " -> " : "", x.target.c_str());
        if (x.type == 'f') std::fwrite(x.content.data(), 1, x.content.size(), stderr);
        if (x.type == 'f') std::fputs("\n", stderr);
    }
}

std::string check(const plan& p) {
    // What the arguments ask for, read as the driver reads them.
    std::vector<std::string> fileargs;
    std::string listname = "hdrout";
    bool testflag = false, numflag = false;
    for (const std::string& a : p.args) {
        if (a.empty() || a[0] != '-') {
            fileargs.push_back(a);
            continue;
        }
        char o = a.size() > 1 ? a[1] : '\0';
        if (o == 'o' || o == 'O') listname = a.substr(2);
        if (o == 't' || o == 'T') testflag = true;
        if (o == 'n' || o == 'N') numflag = true;
    }
    bool listing = !testflag || numflag;

    std::map<std::string, node> before, after;
    walk("", before);
    std::set<nodeid> matched;
    std::map<std::string, int> visits;
    expand(fileargs, matched, visits);
    struct stat lst;
    bool listwas = listing && ::stat(listname.c_str(), &lst) == 0 && S_ISREG(lst.st_mode);
    nodeid listnode{listwas ? lst.st_dev : 0, listwas ? lst.st_ino : 0};
    bool listisinput = listwas && matched.count(listnode) != 0;

    int fds = openfds();
    runresult r = runargs(p.args, p.fault);
    int fdsafter = openfds();
    if (r.other) return "the run threw something other than its run-ending report";
    // Status 1: numbering left files unchanged because of leftovers or another
    // run, and its closing line says how many.
    // The closing line ends the console; a -d dump may show the same words earlier.
    const std::string lefthead = "\nLeft unchanged because of HDR.$$$, NUM.BAK or another run: ";
    const std::string lefttail = "delete them and run again.";
    std::size_t leftat = r.console.rfind(lefthead);
    bool leftline = numflag && leftat != std::string::npos && r.console.size() >= lefttail.size() &&
                    r.console.compare(r.console.size() - lefttail.size(), lefttail.size(), lefttail) == 0 &&
                    r.console.find('\n', leftat + 1) == std::string::npos;
    if (r.status == 1 && !leftline) return "exit status 1 without the closing line";
    if (r.status == 0 && leftline) return "the closing line of files left unchanged, and status 0";
    if (r.status != 0 && r.status != 1 && r.status != 255) return "exit status " + std::to_string(r.status);
    if (r.ended && r.reports.rfind("\nABORT:- ", 0) != 0) return "ended without a run-ending report";
    if (!r.ended && r.status != 255 && !r.reports.empty())
        return "a report from a run that ended normally: " + r.reports;
    if (fds != fdsafter)
        return "descriptors open before " + std::to_string(fds) + ", after " + std::to_string(fdsafter);
    if (disopen(srcfile) || disopen(listfile)) return "a stream is left open";

    // Without arguments the run shows its usage; "ZEB numbers start at 100!"
    // ends it during the options. Either way it touches nothing.
    bool early = p.args.empty() || (numflag && volume < 100);
    // A run refused because its list file is a file to check never opens it.
    // Nor does a run whose list file could not be created.
    bool listfailed = r.reports.rfind("\nABORT:- fopen of list file ", 0) == 0;
    bool listopened = listing && !early && !listisinput && !listfailed;
    int vol = volume, maxseq = fileseq;

    if (listisinput && !early) {
        if (r.status != 255) return "the list file " + listname + " is a file to check, and the run did not refuse";
    }

    walk("", after);
    if (std::getenv("WHOLERUN_SHOW") != nullptr) show(r, after);
    std::set<std::string> names;  // the name parts a numbering-mode line may show
    for (const auto& [path, x] : before) names.insert(upper(basename(path)));
    for (const auto& [path, x] : after) names.insert(upper(basename(path)));
    std::vector<int> seqs;
    nodeid listnow{0, 0};
    struct stat nst;
    bool listexists = listopened && ::stat(listname.c_str(), &nst) == 0 && S_ISREG(nst.st_mode);
    if (listexists) listnow = {nst.st_dev, nst.st_ino};
    auto mentioned = [&r](const std::string& leftover) { return r.console.find(leftover) != std::string::npos; };
    auto isleftover = [](const std::string& path) {
        std::string b = basename(path);
        return b == TEMP || b == BAK;
    };

    for (const auto& [path, was] : before) {
        auto it = after.find(path);
        if (it == after.end()) {
            if (isleftover(path) && mentioned(basename(path))) continue;
            return path + " disappeared";
        }
        const node& now = it->second;
        if (now.type != was.type) return path + " changed its kind";
        if (was.type == 'l' && now.target != was.target) return path + " links elsewhere";
        if (was.type != 'f') continue;
        bool islist = listwas && was.dev == listnode.dev && was.ino == listnode.ino;
        if (islist && listisinput && !early) {
            if (now.content != was.content) return path + ", the list file and a file to check, was changed";
            continue;
        }
        if (islist && listopened) continue;  // the list file's content is checked below
        if (now.content == was.content) continue;
        int seq = 0;
        std::string real = realof(path);
        int maxk = visits.count(real) != 0 ? visits[real] : 0;
        if (numflag && !early && renumbered(was.content, now.content, vol, maxseq, maxk, seq)) {
            seqs.push_back(seq);
            continue;
        }
        return path + " holds neither its old content nor its renumbered content";
    }

    for (const auto& [path, now] : after) {
        if (before.count(path) != 0) continue;
        if (listexists && now.type == 'f' && now.dev == listnow.dev && now.ino == listnow.ino) continue;
        std::string b = basename(path);
        if ((b == TEMP || b == BAK) && now.type == 'f') {
            if (!mentioned(b)) return path + " is left over and the console does not say so";
            bool fits = false;
            for (const auto& [opath, was] : before) {
                if (was.type != 'f' || dirname(opath) != dirname(path)) continue;
                std::string real = realof(opath);
                int maxk = std::max(1, visits.count(real) != 0 ? visits[real] : 0);
                int seq = 0;
                if (b == TEMP
                        ? copypiece(was.content, now.content, vol, maxseq, maxk)
                        : (now.content == was.content || renumbered(was.content, now.content, vol, maxseq, maxk, seq)))
                    fits = true;
            }
            if (!fits) return path + " is left over and holds no " + (b == TEMP ? "piece of a copy" : "old content");
            continue;
        }
        return path + " was made by the run";
    }

    if (listexists) {
        std::string why = listfault(slurp(listname), numflag, r.status == 0 || r.status == 1, vol, maxseq, names, seqs);
        if (!why.empty()) return "list file " + listname + ": " + why;
    } else if (listopened && (r.status == 0 || r.status == 1)) {
        return "a run that ended normally left no list file";
    }
    std::sort(seqs.begin(), seqs.end());
    if (std::adjacent_find(seqs.begin(), seqs.end()) != seqs.end()) return "a sequence number is used twice";
    return "";
}

}  // namespace

std::string wholerun(const std::uint8_t* data, std::size_t size) {
    std::string home = fs::current_path().string();
    std::string dir = rundir();
    if (::chdir(dir.c_str()) != 0) return "cannot enter the scratch directory " + dir;
    emptyscratch();
    plan p = decode(std::string(reinterpret_cast<const char*>(data), size));
    build(p);
    std::string why = check(p);
    emptyscratch();
    if (::chdir(home.c_str()) != 0 && why.empty()) why = "cannot go back to " + home;
    return why;
}

}  // namespace catalist
