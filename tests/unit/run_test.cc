// The run driver in-process: a read that fails during the header check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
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
    // Runs with the words of args; returns the status and leaves the console in out.
    int runwith(std::vector<std::string> args, std::string& out) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        startcapture();
        int status = run(static_cast<int>(args.size()), argv.data());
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

}  // namespace
}  // namespace catalist
