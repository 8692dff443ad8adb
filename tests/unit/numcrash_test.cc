// Power cuts during a batched numbering run: with the file operations of a
// run of a few hundred files recorded, every state that a cut can leave at
// any point keeps each file whole, old or new, and the next run recovers it;
// with the sync of the copies dropped, a state that loses a file is found.
// (Which numbering test takes what: the top of num_test.cc.)
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runwide.h"
#include "num/num.h"
#include "run/run.h"
#include "support/crash.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

constexpr int FILES = 300;

dirfiles contents(const scratchdir& d) {
    dirfiles out;
    for (const std::string& n : d.names()) out[n] = readfile(d.path + n);
    return out;
}

void put(const scratchdir& d, const dirfiles& files) {
    for (const auto& [n, bytes] : files) writefile(d.path + n, bytes);
}

// Files as numbering meets them: headers of several sizes renumbered, files
// without a header, an old number that is refused.
dirfiles library() {
    dirfiles out;
    for (int i = 0; i < FILES; ++i) {
        std::array<char, 16> name;
        std::snprintf(name.data(), name.size(), "f%03d.c", i);
        std::string text;
        switch (i % 7) {
        case 3:
            text = "int main(void) { return 0; }\r\n";
            break;
        case 5:
            text = "/* HEADER: ZEB123.04" + std::string(200, ' ') + "; */\r\n";
            break;
        default:
            text =
                "/* HEADER: ZEB101." + std::to_string(10 + i % 90) + "; TITLE: File " + std::to_string(i) + "; */\r\n";
            text += std::string(static_cast<std::size_t>(i % 11) * 40, 'x') + "\r\nint v;\n";
        }
        out[name.data()] = text;
    }
    return out;
}

struct runout {
    int status = 0;
    std::string console;
};

// catalist -n150 *.c (or args) in dir, in this process, on a file system that
// makes unnamed files or not, with syncs made or dropped; ops receives its
// file operations when given.
runout numberdir(const std::string& dir, std::vector<fsop>* ops, bool unnamed, bool nosync = false,
                 std::vector<std::string> args = {"catalist", "-n150", "*.c"}) {
    std::array<char, 4096> cwd;
    EXPECT_NE(nullptr, ::getcwd(cwd.data(), cwd.size()));
    EXPECT_EQ(0, ::chdir(dir.c_str()));
    resetglobals();
    faultnounnamed = !unnamed;
    faultnosync = nosync;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    runout r;
    startcapture();
    fsrecord = ops;
    try {
        r.status = run(static_cast<int>(argv.size()), argv.data());
    } catch (const runend& e) {
        closeall();
        r.status = e.status;
    }
    fsrecord = nullptr;
    r.console = stopcapture() + capturedreports();
    resetglobals();
    EXPECT_EQ(0, ::chdir(cwd.data()));
    return r;
}

struct explored {
    crashresult r;
    int status = 0;
};

// Records a run on the library and explores its crash states; the next run
// of a state must end normally, leave nothing beside the files, and renumber
// each file from what the state held. Without unnamed files, the copies are
// written as HDR.$$$ from the start, each synced on its own.
explored explorerun(bool unnamed, bool nosync) {
    explored e;
    scratchdir d(true);
    EXPECT_FALSE(d.path.empty());
    dirfiles before = library();
    put(d, before);
    std::vector<fsop> ops;
    runout first = numberdir(d.path, &ops, unnamed, nosync);
    e.status = first.status;
    dirfiles after = contents(d);
    runout second = numberdir(d.path, nullptr, unnamed);  // what a next run makes of the renumbered files
    EXPECT_EQ(0, second.status) << second.console.substr(0, 400);
    dirfiles twice = contents(d);
    std::vector<std::string> checked;
    for (const auto& [n, bytes] : before) checked.push_back(n);
    auto recover = [&](const crashstate& whole) -> std::string {
        scratchdir s(true);
        put(s, whole.files);
        dirfiles state = whole.files;
        for (const auto& [n, first] : whole.links) {
            if (::link((s.path + first).c_str(), (s.path + n).c_str()) != 0) return "cannot make " + n;
            state[n] = whole.files.at(first);
        }
        runout next = numberdir(s.path, nullptr, unnamed);
        dirfiles now = contents(s);
        if (next.status != 0) return "the next run ends with status " + std::to_string(next.status);
        if (now.count(TEMPNAME) != 0 || now.count(BAKNAME) != 0) return "the next run leaves HDR.$$$ or NUM.BAK";
        bool left = state.count(TEMPNAME) != 0 || state.count(BAKNAME) != 0;
        if (left != (next.console.find("removed the leftover") != std::string::npos))
            return "the next run's console does not tell the leftover removed";
        for (const std::string& n : checked) {
            auto at = state.find(n);
            if (at == state.end()) return n + " is missing";
            const std::string& want = at->second == before.at(n) ? after.at(n) : twice.at(n);
            if (now[n] != want)
                return "the next run leaves " + n +
                       " holding neither its old content renumbered "
                       "nor its new content renumbered";
        }
        return "";
    };
    e.r = explore(before, ops, checked, recover, 2);
    return e;
}

TEST(numcrash, everystatekeepseveryfileandthenextrunrecovers) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed copies" : "copies named HDR.$$$");
        resetglobals();
        explored e = explorerun(unnamed, false);
        EXPECT_EQ(0, e.status);
        for (const std::string& f : e.r.faults) ADD_FAILURE() << f;
        for (const std::string& f : e.r.atend) ADD_FAILURE() << f;
        EXPECT_GT(e.r.recoveries, 1);
        std::printf(
            "%s: crash states: %lld of single names, %lld of the whole directory, %d run through the next run\n",
            unnamed ? "unnamed copies" : "copies named HDR.$$$", e.r.namestates, e.r.dirstates, e.r.recoveries);
        for (const auto& [kind, n] : e.r.kinds) std::printf("  HDR.$$$ %s: %d\n", kind.c_str(), n);
    }
}

// With the copies' sync dropped (a disk that acknowledges a sync it does not
// make), a copy is renamed over its file before it is on disk: a cut then
// leaves the file's name on a copy without its content.
TEST(numcrash, findsthedroppedsync) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed copies" : "copies named HDR.$$$");
        resetglobals();
        explored e = explorerun(unnamed, true);
        EXPECT_EQ(0, e.status);
        ASSERT_FALSE(e.r.faults.empty());
        bool lost = false;
        for (const std::string& f : e.r.faults)
            lost = lost || f.find("bytes that are neither its old nor its new content") != std::string::npos;
        EXPECT_TRUE(lost) << e.r.faults[0];
        std::printf("%s, the sync dropped: %lld states of single names, %lld of the whole directory; first: %s\n",
                    unnamed ? "unnamed copies" : "copies named HDR.$$$", e.r.namestates, e.r.dirstates,
                    e.r.faults[0].c_str());
    }
}

// A run that goes from one directory to another and will come back to the
// first: each directory's copies wait in batches of their own, and when the
// run ends every file of both is on disk as the run left it. A batch that
// took in the second directory's copies would sync only the directory of its
// last copy, and the first one's renames could be lost after the run.
TEST(numcrash, twodirectoriesintheirownbatches) {
    resetglobals();
    scratchdir d(true);
    ASSERT_FALSE(d.path.empty());
    dirfiles before;
    for (const char* dir : {"a/", "b/"}) {
        ASSERT_EQ(0, ::mkdir((d.path + dir).c_str(), 0755));
        for (int i = 0; i < 8; ++i)
            before[dir + std::string("f") + std::to_string(i) + ".c"] =
                "/* HEADER: ZEB101." + std::to_string(10 + i) + "; TITLE: " + dir + "; */\r\nint v;\r\n";
    }
    put(d, before);
    std::vector<fsop> ops;
    runout r = numberdir(d.path, &ops, true, false, {"catalist", "-n150", "a/*.c", "b/*.c", "a/none.x"});
    EXPECT_EQ(0, r.status) << r.console.substr(0, 400);
    std::vector<std::string> checked;
    for (const auto& [n, bytes] : before) {
        checked.push_back(n);
        EXPECT_NE(bytes, readfile(d.path + n)) << n << " was not renumbered";
    }
    // What a next run makes of each state is the test above's; here, what
    // is on disk when the run ends.
    crashresult c = explore(
        before, ops, checked, [](const crashstate&) { return std::string(); }, 0);
    EXPECT_GT(c.namestates, 0);
    for (const std::string& f : c.faults) ADD_FAILURE() << f;
    for (const std::string& f : c.atend) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace catalist
