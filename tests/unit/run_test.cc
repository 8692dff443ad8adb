// The run driver in-process: a read that fails during the header check, the
// run's own list file among the files it numbers, and a list file that
// another run holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/run.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// Each case runs in a scratch directory of its own.
class driver : public fresh {
protected:
    scratchdir dir;
    std::string home;
    void SetUp() override {
        fresh::SetUp();
        std::vector<char> cwd(4096);
        home = ::getcwd(cwd.data(), cwd.size());
        ASSERT_FALSE(dir.path.empty());
        EXPECT_EQ(0, ::chdir(dir.path.c_str()));
    }
    void TearDown() override {
        EXPECT_EQ(0, ::chdir(home.c_str()));
        fresh::TearDown();
    }
    // Runs with the words of args; returns the status (255 after a run-ending
    // report, which capturedreports() then gives) and leaves the console in out.
    int runwith(std::vector<std::string> args, std::string& out) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        startcapture();
        int status;
        try {
            status = run(static_cast<int>(args.size()), argv.data());
        } catch (const runend& e) {
            closeall();
            status = e.status;
        }
        out = stopcapture();
        return status;
    }
};

TEST_F(driver, readerrorisnotaheaderlessfile) {
    const std::string text = "/* HEADER: ZEB101.01; */\n";
    writefile("a.c", text);
    // Counted operations: the list file's creation, the open of a.c, its first block read.
    faultreset(3);
    std::string out;
    EXPECT_EQ(0, runwith({"catalist", "-n150", "a.c"}, out));
    EXPECT_EQ("\nA.C ...File doesn't begin with comment ...could not read the file, file left unchanged", out);
    EXPECT_EQ(text, readfile("a.c"));
    EXPECT_EQ("\x1A", readfile("hdrout"));  // no generated header for a file that was not read
}

TEST_F(driver, readerrorinnormalmode) {
    writefile("a.c", "/* HEADER: ZEB101.01; TITLE: x; */\n");
    faultreset(3);
    std::string out;
    EXPECT_EQ(0, runwith({"catalist", "a.c"}, out));
    EXPECT_EQ("\nA.C ...File doesn't begin with comment ...could not read the file", out);
}

TEST_F(driver, numberingleavesitsownlistfilealone) {
    // Enough files without a header that their generated lines reach the
    // disk: the list file then begins with a header of its own.
    const std::string stem(60, 'a');  // listed before hdrout
    for (int i = 0; i < 800; ++i) writefile(stem + std::to_string(1000 + i) + ".c", "int x;\n");
    const std::string last = "/* HEADER: ZEB123.04; */\n";
    writefile("zz.c", last);
    std::string out;
    EXPECT_EQ(0, runwith({"catalist", "-n150", "*"}, out));
    EXPECT_NE(std::string::npos, out.find(" ...is the list file, left unchanged\nZZ.C ...Processing header"));
    std::string list = readfile("hdrout");
    std::size_t lines = 0;
    for (char c : list) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(800u, lines);  // every file without a header, none lost
    EXPECT_EQ('\x1A', list.back());
    EXPECT_EQ(0u, list.find("/* HEADER: ZEB150.01; FILENAME: " + std::string(60, 'A') + "1000.C; */\r\n"));
    EXPECT_EQ("/* HEADER:  ZEB150.802; */\r\n\r\n\x1A", readfile("zz.c"));  // hdrout was counted as 801
}

// A list file that another run holds (its lock taken here, as that run's
// open list file holds it) ends the run before anything is read or written,
// in either mode and by any path that names the file; a run with -t alone or
// with a list file of its own goes through.
TEST_F(driver, listfileinusebyanotherrun) {
    const std::string headed = "/* HEADER: ZEB101.01; TITLE: x; */\r\n";
    const std::string plain = "int x;\r\n";
    const std::string old = "/* HEADER: ZEB150.01; FILENAME: B.C; */\r\n\x1A";
    std::string full = dir.path + "list", fullshown = full;
    upcase(fullshown);
    struct row {
        const char* name;
        std::vector<std::string> args;
        const char* held;    // the name under which the other run holds the file
        std::string report;  // "": the run goes through
    };
    const row rows[] = {
        {"list mode", {"a.c", "b.c"}, "hdrout", "\nABORT:- list file hdrout is in use by another run\n"},
        {"numbering mode", {"-n150", "a.c", "b.c"}, "hdrout", "\nABORT:- list file hdrout is in use by another run\n"},
        {"numbering mode, traces",
         {"-d", "-n150", "*.c"},
         "hdrout",
         "\nABORT:- list file hdrout is in use by another run\n"},
        {"another spelling",
         {"-n150", "-o./sub/../list", "*.c"},
         "list",
         "\nABORT:- list file ./SUB/../LIST is in use by another run\n"},
        {"the full path",
         {"-o" + full, "*.c"},
         "list",
         "\nABORT:- list file " + fullshown + " is in use by another run\n"},
        {"a symbolic link to it",
         {"-n150", "-olink", "*.c"},
         "list",
         "\nABORT:- list file LINK is in use by another run\n"},
        {"held through the link", {"-olist", "*.c"}, "link", "\nABORT:- list file LIST is in use by another run\n"},
        {"a second hard link",
         {"-n150", "-ohard", "*.c"},
         "list",
         "\nABORT:- list file HARD is in use by another run\n"},
        {"-t alone", {"-t", "a.c", "b.c"}, "hdrout", ""},
        {"a list file of its own", {"-olist", "a.c", "b.c"}, "hdrout", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetglobals();
        ASSERT_TRUE(writefile("a.c", headed));
        ASSERT_TRUE(writefile("b.c", plain));
        ASSERT_TRUE(writefile("hdrout", old));
        ASSERT_TRUE(writefile("list", old));
        ::unlink("link");
        ::unlink("hard");
        ::mkdir("sub", 0755);
        ASSERT_EQ(0, ::symlink("list", "link"));
        ASSERT_EQ(0, ::link("list", "hard"));
        int held = ::open(r.held, O_RDONLY | O_CLOEXEC);
        ASSERT_LE(0, held);
        ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
        const std::string& report = r.report;
        std::vector<std::string> args = r.args;
        args.insert(args.begin(), "catalist");
        std::string out;
        int status = runwith(args, out);
        ::close(held);
        EXPECT_EQ(old, readfile("hdrout"));
        EXPECT_EQ(old, readfile(r.held));
        EXPECT_EQ(headed, readfile("a.c"));
        EXPECT_EQ(plain, readfile("b.c"));
        EXPECT_EQ((std::vector<std::string>{"a.c", "b.c", "hard", "hdrout", "link", "list", "sub"}), dir.names());
        if (report.empty()) {
            EXPECT_EQ(0, status);
            EXPECT_EQ("", capturedreports());
            EXPECT_NE(std::string::npos, out.find("\nA.C ...Processing header ZEB101.01"));
            if (args[1] == "-olist") {
                EXPECT_EQ("  5 ZEB101.01 x\r\n\x1A", readfile("list"));
            }
            continue;
        }
        EXPECT_EQ(255, status);
        EXPECT_EQ(report, capturedreports());
        // Nothing was read: no file's line, and under -d only the options' traces.
        EXPECT_EQ(std::string::npos, out.find("A.C"));
        EXPECT_EQ(std::string::npos, out.find("open list passed"));
    }
}

}  // namespace
}  // namespace catalist
