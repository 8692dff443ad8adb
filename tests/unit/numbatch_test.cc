// Numbering in batches against numbering one file at a time: the same runs
// on the same files give the same console text and reports in the same order,
// the same list file, status and files, also when the console stops taking
// text in the middle of a batch; and with any file operation of a batched run
// failing, every file is old or completely new.
// (Which numbering test takes what: the top of num_test.cc.)
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/runwide.h"
#include "check/check.h"
#include "num/numint.h"
#include "run/run.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// name -> bytes of every entry of dir and of its subdirectories a/ and b/; a
// symbolic link as "-> target".
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string sub : {"", "a/", "b/"}) {
        DIR* dd = ::opendir((dir + sub).c_str());
        if (dd == nullptr) continue;
        while (dirent* e = ::readdir(dd)) {
            std::string n = e->d_name, path = dir + sub + n;
            struct stat st;
            if (n == "." || n == ".." || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            if (S_ISLNK(st.st_mode)) {
                std::array<char, 256> target{};
                ssize_t k = ::readlink(path.c_str(), target.data(), target.size() - 1);
                out[sub + n] = "-> " + std::string(target.data(), k > 0 ? static_cast<std::size_t>(k) : 0);
            } else {
                out[sub + n] = readfile(path);
            }
        }
        ::closedir(dd);
    }
    return out;
}

// Files of every shape numbering meets, named in the run's order: headers
// renumbered, refused, with errors, files without one, a big file, a link to
// a file named before it.
void library(const std::string& dir, int n) {
    for (int i = 0; i < n; ++i) {
        std::array<char, 16> name;
        std::snprintf(name.data(), name.size(), "f%03d.c", i);
        std::string path = dir + name.data(), num = std::to_string(10 + i % 90);
        switch (i % 9) {
        case 0:
            writefile(path, "/* HEADER: ZEB123." + num + "; TITLE: File; */\r\nint a;\r\n");
            break;
        case 1:
            writefile(path, "/*HEADER:ZEB101.07;*/\nint b;\n");
            break;
        case 2:
            writefile(path, "int main(void) { return 0; }\r\n");
            break;
        case 3:
            writefile(path, "/* HEADER: ZEB123.04" + std::string(200, ' ') + "; */\r\n");
            break;
        case 4:
            writefile(path, "/* HEADER: ZEB123.04; TITLE x; */\r\n");
            break;
        case 5:
            writefile(path, "/* HEADER: ZEB123.05; */\r\n" + std::string(150000, 'x') + "\r\n");
            break;
        case 6:
            writefile(path, "/* no header here */\r\n");
            break;
        case 7:
            EXPECT_EQ(::symlink(i >= 9 ? "f009.c" : "f000.c", path.c_str()), 0) << path;
            break;
        default:
            writefile(path, "/* HEADER: ZEB300.09; */\r\n\x1atail\r\n");
            break;
        }
    }
}

// The bytes with every new catalog number made the same: a file that cannot
// be opened takes no sequence number, and the numbers after it move.
std::string anynumber(std::string bytes) {
    const std::string mark = "ZEB150.";
    for (std::size_t at = 0; (at = bytes.find(mark, at)) != std::string::npos;) {
        at += mark.size();
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
        bytes.replace(at, end - at, "#");
    }
    return bytes;
}

struct outcome {
    std::string console;  // with the reports where they came
    std::string reports;  // apart, when the console is a tight one
    int status = 0;
    std::map<std::string, std::string> files;
};

// The driver in a fresh copy of what make puts in a directory, with copies
// waiting for one sync by up to batch files (1: each at its turn). The
// console and the report stream write into one file, or the console into a
// tight one of room bytes (room 0: not).
template <typename makefn>
outcome rundriver(makefn make, const std::vector<std::string>& args, std::int16_t batch, std::size_t room,
                  int fault = 0) {
    outcome r;
    scratchdir d;
    EXPECT_FALSE(d.path.empty());
    ::mkdir((d.path + "a").c_str(), 0755);
    ::mkdir((d.path + "b").c_str(), 0755);
    make(d.path);
    std::array<char, 4096> cwd;
    EXPECT_NE(nullptr, ::getcwd(cwd.data(), cwd.size()));
    EXPECT_EQ(0, ::chdir(d.path.c_str()));
    resetglobals();
    numbatch = batch;
    std::vector<std::string> argstore = args;
    argstore.insert(argstore.begin(), "catalist");
    std::vector<char*> argv;
    for (std::string& a : argstore) argv.push_back(a.data());
    // A console that takes writes while they fit in room bytes; from the
    // first that does not, it refuses every write, as a full disk does.
    std::string got;
    textsink tight;
    tight.to = &got;
    tight.room = room;
    std::FILE* both = scratchstream();
    std::FILE* out = both;
    if (room > 0) out = opentext(tight, 512);
    console = out;
    reports = both;
    faultreset(fault);
    try {
        r.status = run(static_cast<int>(argv.size()), argv.data());
    } catch (const runend& e) {
        closeall();
        r.status = e.status;
    }
    faultreset(0);
    std::fflush(out);
    std::fflush(both);
    std::rewind(both);
    std::string all;
    for (int c; (c = std::fgetc(both)) != EOF;) all += static_cast<char>(c);
    if (room > 0) {
        std::fclose(out);
        r.console = got;
        r.reports = all;
    } else {
        r.console = all;
    }
    std::fclose(both);
    resetglobals();
    EXPECT_EQ(0, ::chdir(cwd.data()));
    r.files = contents(d.path);
    return r;
}

struct scene {
    const char* name;
    void (*make)(const std::string& dir);
    std::vector<std::string> args;
};

const scene scenes[] = {
    {"one directory, more files than a batch, traces",
     [](const std::string& d) { library(d, 170); },
     {"-d", "-n150", "*.c"}},
    {"one directory", [](const std::string& d) { library(d, 300); }, {"-n150", "-olist", "*.c"}},
    {"names given twice and a spec that matches nothing between",
     [](const std::string& d) { library(d, 40); },
     {"-n150", "*.c", "f00*.c", "none*.x", "f001.c", "*.c"}},
    {"two directories in turn",
     [](const std::string& d) {
         library(d + "a/", 30);
         library(d + "b/", 30);
     },
     {"-n150", "a/*.c", "b/*.c", "a/f00*.c", "b/*.c"}},
    {"a list file that cannot be written, in the middle of a batch",
     [](const std::string& d) {
         for (int i = 0; i < 3000; ++i) {
             std::array<char, 16> name;
             std::snprintf(name.data(), name.size(), "g%04d.c", i);
             writefile(d + name.data(), i % 10 == 0 ? "/* HEADER: ZEB101.07; */\r\n" : "int v;\r\n");
         }
     },
     {"-n150", "-o/dev/full", "*.c"}},
    {"an empty HDR.$$$ left by a killed run",
     [](const std::string& d) {
         library(d, 100);
         writefile(d + TEMPNAME, "");
     },
     {"-n150", "*.c"}},
    {"a HDR.$$$ that is nobody's copy",
     [](const std::string& d) {
         library(d, 100);
         writefile(d + TEMPNAME, "someone's copy\r\n");
     },
     {"-n150", "*.c"}},
};

TEST(numbatch, sameasoneatatime) {
    for (const scene& s : scenes) {
        SCOPED_TRACE(s.name);
        outcome one = rundriver(s.make, s.args, 1, 0);
        outcome many = rundriver(s.make, s.args, 0, 0);
        EXPECT_EQ(one.console, many.console);
        EXPECT_EQ(one.status, many.status);
        EXPECT_TRUE(one.files == many.files) << "the files differ";
        EXPECT_NE(std::string::npos, one.console.find("Processing header")) << one.console.substr(0, 300);
    }
}

// A file changed by another program after its copy was written, while the
// copy waits in the batch, is left as that program left it: the copy, made
// from what was checked, would undo the change.
TEST(numbatch, filechangedbeforeitsreplacement) {
    scratchdir d;
    ASSERT_FALSE(d.path.empty());
    const std::string a = "/* HEADER: ZEB101.07; TITLE: a; */\r\n", b = "/* HEADER: ZEB101.08; TITLE: b; */\r\n";
    writefile(d.path + "a.c", a);
    writefile(d.path + "b.c", b);
    resetglobals();
    nummode = 1;
    testonly = 1;
    numbatch = NUMBATCH;
    const std::string edited = a + "int added;\r\n";
    startcapture();
    for (const char* name : {"a.c", "b.c"}) {
        std::string path = d.path + name;
        numenter(d.path);
        say("\n%s", name);
        ASSERT_EQ(0, dopen(srcfile, path));
        ASSERT_EQ(-1, scanheader());
        num(name, 150, name[0] == 'a' ? 1 : 2, path);
        numturn();
        if (name[0] == 'a') writefile(path, edited);  // a's copy waits for the batch's sync
    }
    EXPECT_TRUE(numcommit());
    std::string console = stopcapture();
    resetglobals();
    EXPECT_EQ(
        "\na.c ...Processing header ZEB101.07 ...file changed since it was checked, left unchanged"
        "\nb.c ...Processing header ZEB101.08",
        console);
    EXPECT_EQ(edited, readfile(d.path + "a.c"));
    EXPECT_EQ("/* HEADER:  ZEB150.02; TITLE: b; */\r\n\r\n\x1A", readfile(d.path + "b.c"));
    EXPECT_EQ((std::vector<std::string>{"a.c", "b.c"}), d.names());
}

// The first file's NUM.BAK cannot be removed: in a batch, the files after it
// are done again from their start, each at its turn, and the console (traces
// included), the status and the files are those of the run that does one
// file at a time, where the next file finds the NUM.BAK and removes it.
TEST(numbatch, redoneafteraleftoversameasoneatatime) {
    auto make = [](const std::string& d) {
        for (int i = 0; i < 6; ++i)
            writefile(d + "f" + std::to_string(i) + ".c",
                      "/* HEADER: ZEB101.0" + std::to_string(i) + "; */\r\nint v;\r\n");
    };
    const std::vector<std::string> args = {"-d", "-n150", "*.c"};
    outcome runs[2];
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b == 0 ? "one at a time" : "in a batch");
        for (int k = 1; k < 400; ++k) {
            outcome r = rundriver(make, args, b == 0 ? 1 : 0, 0, k);
            std::size_t left = r.console.find(" ...renumbered, but NUM.BAK is left holding the old copy");
            if (left == std::string::npos) continue;
            EXPECT_LT(left, r.console.find("\nF1.C")) << "the first file's NUM.BAK is left";
            runs[b] = r;
            break;
        }
        ASSERT_FALSE(runs[b].console.empty()) << "no failing operation leaves NUM.BAK";
    }
    EXPECT_NE(std::string::npos, runs[1].console.find("removed the leftover NUM.BAK, the old content of F0.C"));
    EXPECT_EQ(runs[0].console, runs[1].console);
    EXPECT_EQ(runs[0].status, runs[1].status);
    EXPECT_TRUE(runs[0].files == runs[1].files) << "the files differ";
}

// The console refuses text from some byte on: the run ends after the same
// file, with the same report, and the files after it are left as they were.
TEST(numbatch, consolefullsameasoneatatime) {
    for (std::size_t room : {600u, 3000u, 9000u, 40000u}) {
        SCOPED_TRACE("room " + std::to_string(room));
        const scene& s = scenes[0];
        outcome one = rundriver(s.make, s.args, 1, room);
        outcome many = rundriver(s.make, s.args, 0, room);
        EXPECT_EQ(255, one.status);
        EXPECT_EQ(one.console, many.console);
        EXPECT_EQ(one.reports, many.reports);
        EXPECT_EQ(one.status, many.status);
        EXPECT_TRUE(one.files == many.files) << "the files differ";
    }
}

// The console line of each file by its shown name (the rest of its line and
// the indented lines below it); other lines go to "" (the closing line).
std::map<std::string, std::string> filelines(const std::string& console) {
    std::map<std::string, std::string> out;
    std::string current;
    std::size_t at = 0;
    for (std::size_t next; at <= console.size(); at = next + 1) {
        next = console.find('\n', at);
        if (next == std::string::npos) next = console.size();
        std::string line = console.substr(at, next - at);
        if (at == 0 && line.empty()) continue;
        if (line.size() >= 6 && line[0] == 'F' && line.compare(4, 2, ".C") == 0) {
            current = line.substr(0, 6);
            out[current] = line.substr(6);
        } else if (!line.empty() && line[0] == ' ' && !current.empty()) {
            out[current] += "\n" + line;
        } else {
            current.clear();
            out[""] += line;
        }
    }
    return out;
}

// A file's line without what the removal of a leftover adds to it.
std::string withoutremovals(std::string line) {
    static const std::regex removed(
        " \\.\\.\\.removed the leftover (HDR\\.\\$\\$\\$, empty|HDR\\.\\$\\$\\$, a copy of \\S+|"
        "NUM\\.BAK, a second name of \\S+|NUM\\.BAK, the old content of \\S+, which holds all of it renumbered but"
        " its old number, LF line ends and bytes after a 0x1A)");
    return std::regex_replace(line, removed, "");
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Whether a claim that something is left in name still stands at the end of
// the console: made, and not followed by the leftover's removal.
bool claimstands(const std::string& console, const std::vector<const char*>& claims, const char* removal) {
    std::size_t last = std::string::npos;
    for (const char* c : claims) {
        std::size_t at = console.rfind(c);
        if (at != std::string::npos && (last == std::string::npos || at > last)) last = at;
    }
    if (last == std::string::npos) return false;
    std::size_t gone = console.rfind(removal);
    return gone == std::string::npos || gone < last;
}

// With the k-th file operation of a batched run failing, for every k: each
// file holds its old or its new bytes, what is left beside them is named on
// the console, a report ends the run only after the lines before it. Each
// file's line is the clean run's line when the file is renumbered as there,
// and says why when it is left; what the console says is left is there; the
// status is what the console and the report say.
TEST(numbatch, everyfailingoperation) {
    auto make = [](const std::string& d) { library(d, 12); };
    outcome before;
    {
        scratchdir d;
        make(d.path);
        before.files = contents(d.path);
    }
    outcome clean = rundriver(make, {"-n150", "*.c"}, 0, 0);
    for (int k = 1;; ++k) {
        SCOPED_TRACE("failing operation " + std::to_string(k));
        outcome r;
        {
            scratchdir d;
            make(d.path);
            std::array<char, 4096> cwd;
            ASSERT_NE(nullptr, ::getcwd(cwd.data(), cwd.size()));
            ASSERT_EQ(0, ::chdir(d.path.c_str()));
            resetglobals();
            std::string args[] = {"catalist", "-n150", "*.c"};
            char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
            startcapture();
            faultreset(k);
            try {
                r.status = run(3, argv);
            } catch (const runend& e) {
                closeall();
                r.status = e.status;
            }
            r.reports = std::to_string(faultcount);
            faultreset(0);
            r.console = stopcapture();
            std::string rep = capturedreports();
            resetglobals();
            ASSERT_EQ(0, ::chdir(cwd.data()));
            r.files = contents(d.path);
            if (r.status == 255) {
                EXPECT_NE(std::string::npos, rep.find("\nABORT:- ")) << rep;
            } else {
                EXPECT_EQ("", rep) << "a report from a run that did not end through it";
            }
        }
        for (const auto& [name, bytes] : before.files) {
            auto now = r.files.find(name);
            ASSERT_NE(r.files.end(), now) << name << " is gone";
            EXPECT_TRUE(now->second == bytes || anynumber(now->second) == anynumber(clean.files[name]))
                << name << " holds neither its old nor its new bytes";
        }
        for (const auto& [name, bytes] : r.files) {
            if (before.files.count(name) != 0 || name == "hdrout") continue;
            EXPECT_TRUE(name == TEMPNAME || name == BAKNAME) << "stray file " << name;
            EXPECT_NE(std::string::npos, r.console.find(name)) << name << " left without a word";
        }
        std::string rep = r.reports;  // the count of operations, set below
        int status = r.status;
        std::map<std::string, std::string> got = filelines(r.console), want = filelines(clean.console);
        bool closing = has(got[""], "Left unchanged because of HDR.$$$, NUM.BAK or another run: ");
        if (status != 255) {
            EXPECT_EQ(closing ? 1 : 0, status) << r.console;
        }
        bool ended = false;  // a file of the clean run is missing from the console: the run ended before it
        std::string last = got.empty() ? std::string() : std::prev(got.end())->first;
        for (const auto& [shown, cline] : want) {
            if (shown.empty()) continue;
            std::string name = "f" + shown.substr(1, 3) + ".c";
            SCOPED_TRACE(shown);
            auto line = got.find(shown);
            if (line == got.end()) {
                ended = true;
                EXPECT_EQ(255, status) << "a file is missing from the console of a run that went on";
                EXPECT_TRUE(r.files[name] == before.files[name]) << "a file after the end was changed";
                continue;
            }
            EXPECT_FALSE(ended) << "a file after one that is missing";
            std::string rline = withoutremovals(line->second);
            bool same = anynumber(r.files[name]) == anynumber(clean.files[name]);
            bool renumbered = clean.files[name] != before.files[name];
            if (same && renumbered) {
                EXPECT_TRUE(rline == cline ||
                            rline == cline + " ...renumbered, but the directory could not be synced to disk" ||
                            rline == cline + " ...renumbered, but NUM.BAK is left holding the old copy")
                    << "the line of a renumbered file is not the clean run's: " << line->second;
            } else {
                bool says = has(rline, "left unchanged") || has(rline, "Can't open") || has(rline, "could not");
                EXPECT_TRUE(rline == cline || says || (status == 255 && shown == last))
                    << "a file left as it was without a word: " << line->second;
            }
        }
        EXPECT_EQ(claimstands(r.console, {", the new copy is in HDR.$$$", "a partial copy is left in"},
                              "removed the leftover HDR.$$$"),
                  r.files.count(TEMPNAME) != 0)
            << "what the console says is left in HDR.$$$ and what is there differ";
        EXPECT_EQ(claimstands(r.console, {", NUM.BAK is a second name of the old file", "NUM.BAK is left holding"},
                              "removed the leftover NUM.BAK"),
                  r.files.count(BAKNAME) != 0)
            << "what the console says is left in NUM.BAK and what is there differ";
        if (std::stoi(r.reports) < k) {  // no operation failed
            EXPECT_EQ(clean.console, r.console);
            EXPECT_TRUE(clean.files == r.files);
            break;
        }
        ASSERT_LT(k, 2000) << "the run never ran out of operations";
    }
}

// A console that, at each write, looks whether the directory's numbering
// lock is free (taking it and letting it go at once when it is).
struct lockwatch {
    std::string dir, text;
    int free = 0, held = 0;  // writes made while the lock was free, held by another
};

ssize_t watchwrite(void* cookie, const char* buf, std::size_t n) {
    lockwatch& w = *static_cast<lockwatch*>(cookie);
    int fd = -1;
    if (dlockdir(w.dir, fd) == 0) {
        ++w.free;
        dunlockdir(fd);
    } else {
        ++w.held;
    }
    w.text.append(buf, n);
    return static_cast<ssize_t>(n);
}

// The lines of a batch are printed as its copies are put in place: the run
// holds the directory's lock through all of it, and lets it go only after
// the batch is done, so that no other run can number there meanwhile.
TEST(numbatch, directorylockheldthroughthecommit) {
    scratchdir d;
    ASSERT_FALSE(d.path.empty());
    ASSERT_EQ(0, ::mkdir((d.path + "d").c_str(), 0755));
    for (int i = 0; i < 20; ++i)
        writefile(d.path + "d/f" + std::to_string(10 + i) + ".c",
                  i % 4 == 3 ? "int v;\r\n" : "/* HEADER: ZEB101." + std::to_string(10 + i) + "; */\r\n");
    lockwatch w;
    w.dir = d.path + "d";
    cookie_io_functions_t io{};
    io.write = watchwrite;
    std::FILE* out = ::fopencookie(&w, "w", io);
    ASSERT_NE(nullptr, out);
    std::setvbuf(out, nullptr, _IONBF, 0);  // every write is seen as it is made
    std::array<char, 4096> cwd;
    ASSERT_NE(nullptr, ::getcwd(cwd.data(), cwd.size()));
    ASSERT_EQ(0, ::chdir(d.path.c_str()));
    resetglobals();
    std::string args[] = {"catalist", "-n150", "d/*.c"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
    startcapture();
    console = out;
    int status = run(3, argv);
    std::string rep = (stopcapture(), capturedreports());
    resetglobals();
    std::fclose(out);
    EXPECT_EQ(0, ::chdir(cwd.data()));
    EXPECT_EQ(0, status);
    EXPECT_EQ("", rep);
    EXPECT_EQ(0, w.free) << "the lock was let go before the batch was done";
    EXPECT_GT(w.held, 1);
    EXPECT_NE(std::string::npos, w.text.find("\nD/F28.C ...Processing header ZEB101.28"));
    EXPECT_EQ("/* HEADER:  ZEB150.19; */\r\n\r\n\x1A", readfile(d.path + "d/f28.c"));
    int fd = -1;
    EXPECT_EQ(0, dlockdir(w.dir, fd)) << "let go at the end";
    dunlockdir(fd);
}

// What the lock of each of a run's directories was as each piece of console
// text was written.
struct lockseen {
    std::vector<std::string> dirs;
    std::string text;
    std::vector<std::pair<std::size_t, std::vector<bool>>> held;  // text offset, held by the run per dir
};

ssize_t seenwrite(void* cookie, const char* buf, std::size_t n) {
    lockseen& w = *static_cast<lockseen*>(cookie);
    std::vector<bool> now;
    for (const std::string& dir : w.dirs) {
        int fd = -1;
        bool free = dlockdir(dir, fd) == 0;
        if (free) dunlockdir(fd);
        now.push_back(!free);
    }
    w.held.emplace_back(w.text.size(), now);
    w.text.append(buf, n);
    return static_cast<ssize_t>(n);
}

// A directory's lock is held from the run's first file there to the last
// specification that names it, also across specifications of other
// directories, and also when that last specification matches nothing; then
// it is let go, before the files of the specifications after it.
TEST(numbatch, directorylockheldtoitslastspecification) {
    for (std::int16_t batch : {std::int16_t{0}, std::int16_t{1}}) {
        SCOPED_TRACE(batch == 0 ? "in a batch" : "one at a time");
        scratchdir d;
        ASSERT_FALSE(d.path.empty());
        for (const char* sub : {"d", "e", "f"}) ASSERT_EQ(0, ::mkdir((d.path + sub).c_str(), 0755));
        for (const char* name : {"d/a1.c", "d/b1.c", "e/e1.c", "f/f1.c"})
            writefile(d.path + name, "/* HEADER: ZEB101.01; */\r\n");
        lockseen w;
        w.dirs = {d.path + "d", d.path + "e"};
        cookie_io_functions_t io{};
        io.write = seenwrite;
        std::FILE* out = ::fopencookie(&w, "w", io);
        ASSERT_NE(nullptr, out);
        std::setvbuf(out, nullptr, _IONBF, 0);
        std::array<char, 4096> cwd;
        ASSERT_NE(nullptr, ::getcwd(cwd.data(), cwd.size()));
        ASSERT_EQ(0, ::chdir(d.path.c_str()));
        resetglobals();
        numbatch = batch;
        std::string args[] = {"catalist", "-n150", "d/a*.c", "e/*.c", "d/b*.c", "d/z*.c", "f/*.c"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        startcapture();
        console = out;
        int status = run(static_cast<int>(argv.size()), argv.data());
        std::string rep = (stopcapture(), capturedreports());
        resetglobals();
        std::fclose(out);
        EXPECT_EQ(0, ::chdir(cwd.data()));
        EXPECT_EQ(0, status);
        EXPECT_EQ("", rep);
        // The locks as the named file's line was written: d's, then e's.
        auto at = [&](const char* line) {
            std::size_t pos = w.text.find(line);
            EXPECT_NE(std::string::npos, pos) << line;
            std::vector<bool> seen;
            for (const auto& h : w.held)
                if (h.first <= pos) seen = h.second;
            return seen;
        };
        EXPECT_TRUE(at("\nD/A1.C").at(0));
        EXPECT_EQ((std::vector<bool>{true, true}), at("\nE/E1.C")) << "d is named again later";
        EXPECT_EQ((std::vector<bool>{true, false}), at("\nD/B1.C")) << "e's last specification is passed";
        EXPECT_EQ((std::vector<bool>{false, false}), at("\nF/F1.C")) << "d's last specification is passed";
        EXPECT_NE(std::string::npos, w.text.find("\nNo files match D/Z*.C"));
        EXPECT_EQ("/* HEADER:  ZEB150.04; */\r\n\r\n\x1A", readfile(d.path + "f/f1.c"));
    }
}

}  // namespace
}  // namespace catalist
