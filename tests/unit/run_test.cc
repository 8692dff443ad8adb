// The run driver in-process: a read that fails during the header check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "run/run.h"
#include "support/capture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class driver : public ::testing::Test {
protected:
    std::string dir, home;
    void SetUp() override {
        resetglobals();
        char tmpl[] = "/tmp/catalist-run-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::vector<char> cwd(4096);
        home = ::getcwd(cwd.data(), cwd.size());
        EXPECT_EQ(0, ::chdir(dir.c_str()));
    }
    void TearDown() override {
        EXPECT_EQ(0, ::chdir(home.c_str()));
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(0, std::system(rm.c_str()));
        resetglobals();
    }
    // Runs with the words of args; returns the status and leaves the console in out.
    int runwith(std::vector<std::string> args, std::string& out) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        int status = run(static_cast<int>(args.size()), argv.data());
        out = stopcapture();
        return status;
    }
};

TEST_F(driver, readerrorisnotaheaderlessfile) {
    const std::string text = "/* HEADER: ZEB101.01; */\n";
    std::ofstream("a.c", std::ios::binary) << text;
    // Counted operations: the list file's creation, the open of a.c, its first block read.
    faultreset(3);
    std::string out;
    EXPECT_EQ(0, runwith({"catalist", "-n150", "a.c"}, out));
    EXPECT_EQ("\nA.C ...File doesn't begin with comment ...could not read the file, file left unchanged", out);
    EXPECT_EQ(text, slurp("a.c"));
    EXPECT_EQ("\x1A", slurp("hdrout"));  // no generated header for a file that was not read
}

TEST_F(driver, readerrorinnormalmode) {
    std::ofstream("a.c", std::ios::binary) << "/* HEADER: ZEB101.01; TITLE: x; */\n";
    faultreset(3);
    std::string out;
    EXPECT_EQ(0, runwith({"catalist", "a.c"}, out));
    EXPECT_EQ("\nA.C ...File doesn't begin with comment ...could not read the file", out);
}


TEST_F(driver, numberingleavesitsownlistfilealone) {
    // Enough files without a header that their generated lines reach the
    // disk: the list file then begins with a header of its own.
    const std::string stem(60, 'a');  // listed before hdrout
    for (int i = 0; i < 800; ++i) std::ofstream(stem + std::to_string(1000 + i) + ".c") << "int x;\n";
    const std::string last = "/* HEADER: ZEB123.04; */\n";
    std::ofstream("zz.c", std::ios::binary) << last;
    std::string out;
    EXPECT_EQ(0, runwith({"catalist", "-n150", "*"}, out));
    EXPECT_NE(std::string::npos, out.find(" ...is the list file, left unchanged\nZZ.C ...Processing header"));
    std::string list = slurp("hdrout");
    std::size_t lines = 0;
    for (char c : list) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(800u, lines);  // every file without a header, none lost
    EXPECT_EQ('\x1A', list.back());
    EXPECT_EQ(0u, list.find("/* HEADER: ZEB150.01; FILENAME: " + std::string(60, 'A') + "1000.C; */\r\n"));
    EXPECT_EQ("/* HEADER:  ZEB150.802; */\r\n\r\n\x1A", slurp("zz.c"));  // hdrout was counted as 801
}

}  // namespace
}  // namespace catalist
