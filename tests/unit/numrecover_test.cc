// Numbering beside what an interrupted run left, beside another run, on file
// systems without links, and with a FIFO put in a file's place.
// (Which numbering test takes what: the top of num_test.cc.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

#include "base/runwide.h"
#include "check/check.h"
#include "num/numint.h"
#include "support/numturn.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// A scratch directory with a subdirectory "d/" that the tests number in, so
// that a file can stand beside it on the same file system.
struct scratch {
    scratchdir dir;
    std::string top = dir.path, path = top.empty() ? std::string() : top + "d/";
    scratch() {
        if (!path.empty()) ::mkdir(path.c_str(), 0755);
    }
    std::vector<std::string> names() const { return dirnames(path); }
};

void put(const std::string& path, const std::string& bytes) { ASSERT_TRUE(writefile(path, bytes)); }

std::string get(const std::string& path) { return readfile(path); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The header check of the driver on dir+name, then num with the k-th file
// operation failing with errno err (k = 0: none). The console of num, or
// "ended" and the report when it ended the run.
std::string numat(const std::string& dir, const std::string& name, std::int16_t seq, int k = 0, int err = EIO) {
    numresult r = numunder(dir, name, 150, seq, k, err);
    return r.ended ? "ended" + r.err : r.out;
}

const std::string A = "/* HEADER: ZEB123.04; TITLE: a; */\r\nint a;\r\n";
const std::string ANEW = "/* HEADER:  ZEB150.01; TITLE: a; */\r\nint a;\r\n\r\n\x1A";
const std::string B = "/* HEADER: ZEB123.05; TITLE: b; */\r\nint b;\n" + std::string(300, 'x') + "\r\n";
const std::string BNEW = "/* HEADER:  ZEB150.02; TITLE: b; */\r\nint b;\r\n" + std::string(300, 'x') + "\r\n\r\n\x1A";

class numrecover : public ::testing::Test {
protected:
    void SetUp() override {
        resetglobals();
        numleft = 0;
    }
    void TearDown() override {
        resetglobals();
        numleft = 0;
    }
};

// Each leftover a killed run can leave beside b.c is removed when a.c is
// renumbered; one that is no file's copy stays, and a.c with it.
TEST_F(numrecover, leftoversremovedonlywhencertain) {
    struct row {
        const char* name;
        std::string temp;  // HDR.$$$ ("-": none)
        const char* bak;   // NUM.BAK: "" none, "link" a second name of b.c, "linka" of a.c,
                           // "old" b.c's old content with b.c renumbered, else its bytes
        std::string said;  // what a.c's line says
        bool renumbered;
    };
    const row rows[] = {
        {"empty copy", "", "", " ...removed the leftover HDR.$$$, empty", true},
        {"complete copy", BNEW, "", " ...removed the leftover HDR.$$$, a copy of D/B.C", true},
        {"copy cut short", BNEW.substr(0, 40), "", " ...removed the leftover HDR.$$$, a copy of D/B.C", true},
        // as much as that is a leading part of a.c's copy too, the first that fits
        {"copy cut inside the number", BNEW.substr(0, 15), "", " ...removed the leftover HDR.$$$, a copy of D/A.C",
         true},
        {"copy and second name", BNEW, "link",
         " ...removed the leftover NUM.BAK, a second name of D/B.C ...removed the leftover HDR.$$$, a copy of D/B.C",
         true},
        {"second name of the file itself", "-", "linka", " ...removed the leftover NUM.BAK, a second name of D/A.C",
         true},
        {"old content of a renumbered file", "-", "old",
         " ...removed the leftover NUM.BAK, the old content of D/B.C, which holds all of it renumbered but"
         " its old number, LF line ends and bytes after a 0x1A",
         true},
        {"copy with a byte changed", BNEW.substr(0, 36) + "y" + BNEW.substr(37), "",
         " ...HDR.$$$ already exists, file left unchanged", false},
        {"copy with a byte more", BNEW + "z", "", " ...HDR.$$$ already exists, file left unchanged", false},
        {"someone's file", "someone's copy\r\n", "", " ...HDR.$$$ already exists, file left unchanged", false},
        {"backup of no file here", "-", "only old copy\r\n", " ...NUM.BAK already exists, file left unchanged", false},
        {"backup whose file changed since", "-", "oldedited", " ...NUM.BAK already exists, file left unchanged", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetglobals();
        numleft = 0;
        scratch s;
        ASSERT_FALSE(s.top.empty());
        put(s.path + "a.c", A);
        std::string b = B;
        put(s.path + "b.c", b);
        if (r.temp != "-") put(s.path + TEMPNAME, r.temp);
        std::string bak = r.bak;
        if (bak == "link") {
            ASSERT_EQ(0, ::link((s.path + "b.c").c_str(), (s.path + BAKNAME).c_str()));
        }
        if (bak == "linka") {
            ASSERT_EQ(0, ::link((s.path + "a.c").c_str(), (s.path + BAKNAME).c_str()));
        }
        if (bak == "old" || bak == "oldedited") {
            put(s.path + BAKNAME, B);
            b = bak == "old" ? BNEW : BNEW.substr(0, 40) + "9" + BNEW.substr(41);
            put(s.path + "b.c", b);
        } else if (!bak.empty() && bak != "link" && bak != "linka") {
            put(s.path + BAKNAME, bak);
        }
        std::vector<std::string> before = s.names();
        std::string said = r.said, shown = s.path;
        upcase(shown);
        for (std::size_t at = 0; (at = said.find("D/", at)) != std::string::npos; at += shown.size())
            said.replace(at, 2, shown);
        EXPECT_EQ(said, numat(s.path, "a.c", 1));
        EXPECT_EQ(r.renumbered ? ANEW : A, get(s.path + "a.c"));
        EXPECT_EQ(b, get(s.path + "b.c"));
        if (r.renumbered) {
            EXPECT_EQ((std::vector<std::string>{"a.c", "b.c"}), s.names());
            EXPECT_EQ(0, numleft);
        } else {
            EXPECT_EQ(before, s.names()) << "the leftover is kept";
            EXPECT_EQ(1, numleft);
        }
    }
}

TEST_F(numrecover, backupthatisasecondnameofafileelsewherekept) {
    scratch s;
    put(s.path + "a.c", A);
    put(s.top + "mine", "keep\r\n");
    ASSERT_EQ(0, ::link((s.top + "mine").c_str(), (s.path + BAKNAME).c_str()));
    EXPECT_EQ(" ...NUM.BAK already exists, file left unchanged", numat(s.path, "a.c", 1));
    EXPECT_EQ(A, get(s.path + "a.c"));
    EXPECT_EQ("keep\r\n", get(s.path + BAKNAME));
}

// The run's own list file is never a leftover, whatever its name, also when
// it looks like one that would be removed: a second name of a file there, an
// empty copy, a backup whose renumbered content a file holds.
TEST_F(numrecover, listfileisnoleftover) {
    struct row {
        const char* name;
        const char* list;   // the list file's name
        const char* shape;  // "second": a second name of c.txt; "old": B on disk, b.c renumbered
        const char* said;
    };
    const row rows[] = {
        {"NUM.BAK, a second name of a file", BAKNAME, "second", " ...NUM.BAK already exists, file left unchanged"},
        {"NUM.BAK, the old content of a file", BAKNAME, "old", " ...NUM.BAK already exists, file left unchanged"},
        {"HDR.$$$, empty", TEMPNAME, "", " ...HDR.$$$ already exists, file left unchanged"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetglobals();
        numleft = 0;
        scratch s;
        put(s.path + "a.c", A);
        std::string list = s.path + r.list, shape = r.shape;
        if (shape == "second") {
            put(s.path + "c.txt", "");
            ASSERT_EQ(0, ::link((s.path + "c.txt").c_str(), list.c_str()));
        }
        ASSERT_EQ(0, dcreat(listfile, list));
        if (shape == "old") {
            put(s.path + "b.c", BNEW);
            dputraw(B.data(), B.size(), listfile);  // on disk as it stands
            ASSERT_EQ(0, dflush(listfile));
        }
        std::vector<std::string> before = s.names();
        EXPECT_EQ(r.said, numat(s.path, "a.c", 1));
        EXPECT_EQ(A, get(s.path + "a.c"));
        EXPECT_EQ(before, s.names()) << "the list file is kept";
        EXPECT_EQ(1, numleft);
        dclose(listfile);
    }
}

// A directory that another run holds at this run's first file there stays
// refused to this run, for each of its files, until the run is done with the
// directory, even when the other run lets go meanwhile: also when the
// directory comes again under another spelling, or after a file of another
// directory, so that the run does not ask for its lock again.
TEST_F(numrecover, anotherrunholdsthedirectory) {
    struct row {
        const char* name;
        const char* again;  // how the directory is named again ("d/" as at first)
        bool between;       // a file of the directory e/ is renumbered in between
    };
    const row rows[] = {
        {"the same name", "d/", false},
        {"another spelling", "d/./", false},
        {"through its parent", "d/../d/", false},
        {"after another directory", "d/", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetglobals();
        numleft = 0;
        scratch s;
        ASSERT_FALSE(s.top.empty());
        std::string e = s.top + "e/", again = s.top + r.again;
        ASSERT_EQ(0, ::mkdir(e.c_str(), 0755));
        put(s.path + "a.c", A);
        put(e + "b.c", B);
        int held = -1;
        ASSERT_EQ(0, dlockdir(s.path, held));
        EXPECT_EQ(" ...another run is numbering here, file left unchanged", numat(s.path, "a.c", 1));
        EXPECT_EQ(A, get(s.path + "a.c"));
        EXPECT_EQ(1, numleft);
        dunlockdir(held);
        if (r.between) {
            EXPECT_EQ("", numat(e, "b.c", 2));
            EXPECT_EQ(BNEW, get(e + "b.c"));
        }
        EXPECT_EQ(" ...another run is numbering here, file left unchanged", numat(again, "a.c", 1));
        EXPECT_EQ(A, get(s.path + "a.c"));
        EXPECT_EQ(2, numleft);
        EXPECT_EQ(0, dlockdir(s.path, held)) << "the refused run took no lock";
        dunlockdir(held);
        EXPECT_TRUE(numleave(again));
        EXPECT_EQ("", numat(s.path, "a.c", 1));
        EXPECT_EQ(ANEW, get(s.path + "a.c"));
        // Now this run holds it from the first file on, also between batches.
        EXPECT_EQ(-1, dlockdir(s.path, held));
        EXPECT_TRUE(numleave(s.path));
        EXPECT_EQ(0, dlockdir(s.path, held));
        dunlockdir(held);
        numunlockall();
    }
}

// The k at which num's operation of the given kind fails with EIO, found by
// what num says then; 0 when none.
int opfailing(const std::string& said) {
    for (int k = 1; k < 100; ++k) {
        scratch s;
        put(s.path + "a.c", A);
        std::string out = numat(s.path, "a.c", 1, k);
        if (has(out, said)) return k;
    }
    return 0;
}

TEST_F(numrecover, createfindingthenametakenisnotfatal) {
    int k = opfailing("ended\nABORT:- Could not open HDR.$$$\n");
    ASSERT_NE(0, k);
    scratch s;
    put(s.path + "a.c", A);
    EXPECT_EQ(" ...HDR.$$$ already exists, file left unchanged", numat(s.path, "a.c", 1, k, EEXIST));
    EXPECT_EQ(A, get(s.path + "a.c"));
    EXPECT_EQ(1, numleft);
}

// Where the file system makes no links or cannot sync a directory, the file is
// renumbered all the same and nothing is said; a real failure is still told.
TEST_F(numrecover, nolinksnodirectorysync) {
    struct row {
        const char* name;
        const char* saidoneio;  // what a failure of the operation with EIO says
        int err;                // the errno of a file system that cannot do it
    };
    const row rows[] = {
        {"link EPERM", " ...could not make NUM.BAK, file left unchanged", EPERM},
        {"link ENOSYS", " ...could not make NUM.BAK, file left unchanged", ENOSYS},
        {"link EOPNOTSUPP", " ...could not make NUM.BAK, file left unchanged", EOPNOTSUPP},
        {"directory sync EINVAL", " ...renumbered, but the directory could not be synced to disk", EINVAL},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int k = opfailing(r.saidoneio);
        ASSERT_NE(0, k);
        scratch s;
        put(s.path + "a.c", A);
        debug = 1;
        std::string out = numat(s.path, "a.c", 1, k, r.err);
        debug = 0;
        EXPECT_EQ(ANEW, get(s.path + "a.c"));
        EXPECT_EQ((std::vector<std::string>{"a.c"}), s.names());
        EXPECT_FALSE(has(out, " ...")) << out;
        if (r.err != EINVAL) {
            EXPECT_TRUE(
                has(out, "\nnum: rename source returns -1\nnum: rename temp returns 0\nnum: unlink bak returns -1"))
                << out;
        }
    }
}

TEST_F(numrecover, dopenrefusesfifoanddirectory) {
    scratch s;
    std::string fifo = s.path + "f.c";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // so that an open for reading would not wait
    ASSERT_GE(writer, 0);
    EXPECT_EQ(-1, dopen(srcfile, fifo));
    EXPECT_FALSE(disopen(srcfile));
    ::close(writer);
    EXPECT_EQ(-1, dopen(srcfile, s.path));
    put(s.path + "a.c", A);
    ASSERT_EQ(0, dopen(srcfile, s.path + "a.c"));
    EXPECT_EQ('/', dgetc(srcfile));
    dclose(srcfile);
}

TEST_F(numrecover, fileswappedforfifoafterthecheck) {
    ::alarm(20);  // an open that waits for a writer would never end
    scratch s;
    put(s.path + "a.c", A);
    startcapture();
    ASSERT_EQ(0, dopen(srcfile, s.path + "a.c"));
    ASSERT_EQ(-1, scanheader());
    stopcapture();
    ASSERT_EQ(0, ::unlink((s.path + "a.c").c_str()));
    ASSERT_EQ(0, ::mkfifo((s.path + "a.c").c_str(), 0644));
    startcapture();
    num("a.c", 150, 1, s.path + "a.c");
    EXPECT_EQ(" ...file changed since it was checked, left unchanged", stopcapture());
    ::alarm(0);
    EXPECT_EQ((std::vector<std::string>{"a.c"}), s.names());
}

}  // namespace
}  // namespace catalist
