// Renumbering: every failing file operation leaves the file whole, old or new,
// and says so; links and changed files are left alone; the driver's three-file
// run counts a file that cannot be opened not at all.
//
// The numbering tests, by what they take (src/num's files in brackets):
//   num_test.cc         one file's copy and replace under every failing file
//                       operation, links and changed files (copy.cc)
//   numbatch_test.cc    batches against one file at a time, the held console
//                       text and list lines (num.cc, held.cc)
//   numcrash_test.cc    the states a power cut can leave (copy.cc, num.cc)
//   numrecover_test.cc  leftovers of a killed run, another run's lock, file
//                       systems without links (leftover.cc, lock.cc)
//   e2e numkill_test.py, numtwo_test.py, numfat_test.py: killed runs, two runs
//                       at once, a real FAT file system
// support/numturn.h gives them the header check, then num under a fault.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/check.h"
#include "num/numint.h"
#include "run/run.h"
#include "support/fixture.h"
#include "support/numturn.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The header check, then num with the k-th file operation failing (k = 0: none).
numresult numwith(const std::string& dir, const std::string& name, std::int16_t vol, std::int16_t seq, int k) {
    return numunder(dir, name, vol, seq, k);
}

// The trace lines of a renumbered file, in their order.
const char* const renumbertraces[] = {
    "\nnum: close source returns ",   "\nnum: fopen source returns ",   "\nnum: fcreat newfile returns ",
    "\nnum: fflush newfile returns ", "\nnum: fclose newfile returns ", "\nnum: last fclose source returns ",
    "\nnum: rename source returns ",  "\nnum: rename temp returns ",    "\nnum: unlink bak returns ",
};

// The trace lines of a number given up, in their order.
const char* const giveuptraces[] = {
    "\nnum: close source returns ",    "\nnum: fopen source returns ", "\nnum: fcreat newfile returns ",
    "\nnum: fclose(newfile) returns ", "\nnum: unlink(temp) returns ", "\nnum: fclose source returns ",
};

// How many trace lines out shows, checking that they are the first ones of the
// renumbertraces, or the giveuptraces of giving up, in their order.
int tracedprefix(const std::string& out) {
    bool givenup = has(out, giveuptraces[3]);
    const char* const* lines = givenup ? giveuptraces : renumbertraces;
    int most = givenup ? 6 : 9;
    int n = 0;
    std::size_t at = 0;
    for (std::size_t p; (p = out.find("\nnum: ", at)) != std::string::npos; at = p + 1) {
        EXPECT_LT(n, most) << out;
        if (n >= most) break;
        EXPECT_EQ(p, out.find(lines[n], at)) << "trace line " << n + 1 << " out of order in " << out;
        ++n;
    }
    if (givenup) {
        EXPECT_EQ(6, n) << out;
    }
    return n;
}

// For every k from 1 until num does fewer than k file operations, the k-th one
// fails: the file then holds exactly its old or its new bytes, whatever is left
// beside it is named on the console, and a file left old is explained there.
void faulteveryop(const std::string& oldbytes, const std::string& newbytes) {
    for (int k = 1;; ++k) {
        SCOPED_TRACE("failing operation " + std::to_string(k));
        resetglobals();
        debug = 1;
        scratchdir d;
        ASSERT_FALSE(d.path.empty());
        writefile(d.path + "a.c", oldbytes, 0640);
        numresult r = numwith(d.path, "a.c", 150, 7, k);
        std::string console = r.out + r.err;
        std::string now = readfile(d.path + "a.c");
        bool renumbered = now == newbytes;
        EXPECT_TRUE(renumbered || now == oldbytes) << "file holds neither its old nor its new bytes";
        struct stat st;
        ASSERT_EQ(0, ::lstat((d.path + "a.c").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0640u, st.st_mode & 07777u) << "permission bits";
        EXPECT_EQ(1u, st.st_nlink);
        bool temp = exists(d.path + TEMPNAME), bak = exists(d.path + BAKNAME);
        if (temp) {
            EXPECT_TRUE(has(r.out, "HDR.$$$")) << console;
        }
        if (bak) {
            EXPECT_TRUE(has(r.out, "NUM.BAK")) << console;
            EXPECT_TRUE(readfile(d.path + BAKNAME) == oldbytes) << "NUM.BAK holds the old bytes";
        }
        for (const std::string& n : d.names()) {
            EXPECT_TRUE(n == "a.c" || n == TEMPNAME || n == BAKNAME) << "stray file " << n;
        }
        int traced = tracedprefix(r.out);
        if (r.ended) {
            EXPECT_FALSE(renumbered);
            EXPECT_TRUE(has(r.err, "\nABORT:- Could not open ")) << console;
            EXPECT_FALSE(temp);
        } else {
            EXPECT_EQ("", r.err);
        }
        if (!renumbered) {
            EXPECT_TRUE(r.ended || has(r.out, "left unchanged")) << console;
        } else {
            EXPECT_EQ(9, traced) << r.out;
        }
        if (r.ops < k) {  // no operation failed: the plain renumbering
            EXPECT_TRUE(renumbered);
            EXPECT_FALSE(temp || bak);
            const char* results = "012000000";
            std::string want;
            for (int i = 0; i < 9; ++i) want += std::string(renumbertraces[i]) + results[i];
            EXPECT_EQ(want, r.out);
            EXPECT_GE(k, 12);  // close, open, create, reads, write, fsync, closes, link, rename, sync, unlink
            break;
        }
        ASSERT_LT(k, 1000) << "num never ran out of operations";
    }
}

class numbering : public fresh {};

TEST_F(numbering, everyfailingoperationsmallfile) {
    faulteveryop("/* HEADER: ZEB123.04; TITLE: x; */\r\nint a;\r\n",
                 "/* HEADER:  ZEB150.07; TITLE: x; */\r\nint a;\r\n\r\n\x1A");
}

TEST_F(numbering, everyfailingoperationbigfile) {
    // Several blocks each way, so that a read or a write fails in the middle of the copy.
    std::string body;
    for (int i = 0; body.size() < 200000; ++i) body += "int v" + std::to_string(i) + " = 0;\r\n";
    std::string newbody;
    for (char c : body)
        if (c != '\r') newbody += c == '\n' ? std::string("\r\n") : std::string(1, c);
    faulteveryop("\r\n/*HEADER:ZEB123.04;*/\r\n" + body, "\r\n/*HEADER:  ZEB150.07;*/\r\n" + newbody + "\r\n\x1A");
}

TEST_F(numbering, renumberedcopykeepspermissionbits) {
    scratchdir d;
    writefile(d.path + "a.c", "/* HEADER: ZEB123.04; */\r\n", 0751);
    numresult r = numwith(d.path, "a.c", 150, 1, 0);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("/* HEADER:  ZEB150.01; */\r\n\r\n\x1A", readfile(d.path + "a.c"));
    struct stat st;
    ASSERT_EQ(0, ::stat((d.path + "a.c").c_str(), &st));
    EXPECT_EQ(0751u, st.st_mode & 07777u);
}

TEST_F(numbering, copykeepsownerorloosessetidbits) {
    scratchdir d;
    writefile(d.path + "a.c", "/* HEADER: ZEB123.04; */\r\n", 04755);
    if (::geteuid() != 0) {
        // Without the right to give files away, a set-id file of our own stays ours.
        numwith(d.path, "a.c", 150, 1, 0);
        struct stat st;
        ASSERT_EQ(0, ::stat((d.path + "a.c").c_str(), &st));
        EXPECT_EQ(04755u, st.st_mode & 07777u);
        return;
    }
    ASSERT_EQ(0, ::chown((d.path + "a.c").c_str(), 1234, 1235));
    ASSERT_EQ(0, ::chmod((d.path + "a.c").c_str(), 04755));
    numresult r = numwith(d.path, "a.c", 150, 1, 0);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("/* HEADER:  ZEB150.01; */\r\n\r\n\x1A", readfile(d.path + "a.c"));
    struct stat st;
    ASSERT_EQ(0, ::stat((d.path + "a.c").c_str(), &st));
    EXPECT_EQ(1234u, st.st_uid);  // a copy made by root is not root's
    EXPECT_EQ(1235u, st.st_gid);
    EXPECT_EQ(04755u, st.st_mode & 07777u);
}

TEST_F(numbering, secondhardlinkleftalone) {
    scratchdir d;
    const std::string old = "/* HEADER: ZEB123.04; */\r\n";
    writefile(d.path + "a.c", old);
    ASSERT_EQ(0, ::link((d.path + "a.c").c_str(), (d.path + "b.c").c_str()));
    numresult r = numwith(d.path, "a.c", 150, 1, 0);
    EXPECT_EQ(" ...file has other hard links, left unchanged", r.out);
    EXPECT_EQ(old, readfile(d.path + "a.c"));
    EXPECT_EQ(old, readfile(d.path + "b.c"));
    struct stat sa, sb;
    ASSERT_EQ(0, ::stat((d.path + "a.c").c_str(), &sa));
    ASSERT_EQ(0, ::stat((d.path + "b.c").c_str(), &sb));
    EXPECT_EQ(sa.st_ino, sb.st_ino) << "the two names still share the file";
    EXPECT_EQ((std::vector<std::string>{"a.c", "b.c"}), d.names());
}

TEST_F(numbering, fileswappedaftercheckleftalone) {
    // Another program replaces the file between the header check and num.
    scratchdir d;
    writefile(d.path + "a.c", "/* HEADER: ZEB123.04; */\r\n");
    startcapture();
    ASSERT_EQ(0, dopen(srcfile, d.path + "a.c"));
    ASSERT_EQ(-1, scanheader());
    stopcapture();
    const std::string other = "/* HEADER: ZEB999.99; */\r\nedited meanwhile\r\n";
    writefile(d.path + "x", other);
    ASSERT_EQ(0, ::rename((d.path + "x").c_str(), (d.path + "a.c").c_str()));
    startcapture();
    num("a.c", 150, 1, d.path + "a.c");
    std::string out = stopcapture();
    EXPECT_EQ(" ...file changed since it was checked, left unchanged", out);
    EXPECT_EQ(other, readfile(d.path + "a.c"));
    EXPECT_EQ((std::vector<std::string>{"a.c"}), d.names());
}

TEST_F(numbering, existingtempsymlinknotfollowed) {
    scratchdir d;
    const std::string old = "/* HEADER: ZEB123.04; */\r\n";
    writefile(d.path + "a.c", old);
    writefile(d.path + "victim", "keep me\r\n");
    ASSERT_EQ(0, ::symlink("victim", (d.path + TEMPNAME).c_str()));
    numresult r = numwith(d.path, "a.c", 150, 1, 0);
    EXPECT_EQ(" ...HDR.$$$ already exists, file left unchanged", r.out);
    EXPECT_EQ(old, readfile(d.path + "a.c"));
    EXPECT_EQ("keep me\r\n", readfile(d.path + "victim"));
    EXPECT_FALSE(r.ended);
}

TEST_F(numbering, danglingtempsymlinknotfollowed) {
    scratchdir d;
    const std::string old = "/* HEADER: ZEB123.04; */\r\n";
    writefile(d.path + "a.c", old);
    ASSERT_EQ(0, ::symlink("nowhere", (d.path + TEMPNAME).c_str()));
    numresult r = numwith(d.path, "a.c", 150, 1, 0);
    EXPECT_EQ(" ...HDR.$$$ already exists, file left unchanged", r.out);
    EXPECT_EQ(old, readfile(d.path + "a.c"));
    EXPECT_FALSE(exists(d.path + "nowhere"));
}

// The driver's numbering run over three files: the first has a header, the
// second cannot be opened, the third has none. The second is not counted.
TEST_F(numbering, threefilesonecannotbeopened) {
    scratchdir d;
    std::array<char, 4096> cwd;
    ASSERT_NE(nullptr, ::getcwd(cwd.data(), cwd.size()));
    ASSERT_EQ(0, ::chdir(d.path.c_str()));
    const std::string cantopen = "\nB.C ...Can't open ";
    bool found = false;
    // The open of b.c is one of the driver's file operations; make each fail in
    // turn until it is the one that fails.
    for (int k = 1; k < 200 && !found; ++k) {
        writefile("a.c", "/* HEADER: ZEB123.04; */\r\n");
        writefile("b.c", "/* HEADER: ZEB123.05; */\r\n");
        writefile("c.c", "int c;\r\n");
        ::unlink(TEMPNAME);  // what a failing operation of an earlier turn left
        ::unlink(BAKNAME);
        resetglobals();
        std::string args[] = {"catalist", "-n150", "a.c", "b.c", "c.c"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data()};
        startcapture();
        faultreset(k);
        int status;
        try {
            status = run(5, argv);
        } catch (const runend& e) {
            closeall();
            status = e.status;
        }
        faultreset(0);
        std::string out = stopcapture();
        std::string err = capturedreports();
        if (!has(out, cantopen)) continue;
        found = true;
        EXPECT_EQ(0, status);
        EXPECT_EQ("", err);
        EXPECT_EQ("\nA.C ...Processing header ZEB123.04" + cantopen + "\nC.C ...File doesn't begin with comment", out);
        EXPECT_EQ("/* HEADER:  ZEB150.01; */\r\n\r\n\x1A", readfile("a.c"));
        EXPECT_EQ("/* HEADER: ZEB123.05; */\r\n", readfile("b.c"));
        EXPECT_EQ("/* HEADER: ZEB150.02; FILENAME: C.C; */\r\n\x1A", readfile("hdrout"));
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(0, ::chdir(cwd.data()));
}

}  // namespace
}  // namespace catalist
