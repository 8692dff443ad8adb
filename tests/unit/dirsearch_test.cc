// The directory search: name patterns with * and ? matched without regard to
// case, the rule for names without a dot, regular files only, hidden names
// left out, the names sorted by their bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

using names = std::vector<std::string>;

TEST(dosmatch, patterns) {
    struct row {
        const char* pattern;
        const char* name;
        bool match;
    };
    const row rows[] = {
        {"*.c", "sort.c", true},
        {"*.C", "sort.c", true},
        {"*.c", "SORT.C", true},
        {"SoRt.C", "sOrT.c", true},
        {"sort.c", "sort.h", false},
        {"sort.c", "sort.cc", false},
        {"sort.c", "xsort.c", false},
        {"S?RT.C", "sort.c", true},
        {"S?RT.C", "srt.c", false},
        {"S?RT.C", "soort.c", false},
        {"foo?c", "foo.c", true},
        {"??", "a", true},  // as "a."
        {"???", "a", false},
        {"??", "ab", true},
        {"??", "abc", false},
        {"*", "foo.c", true},
        {"*", "foo", true},
        {"*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbY", false},
        {"*.bak", "x.c.bak", true},
        {"*.c", "x.c.bak", false},
        {"*.c", "foo", false},
        {"*.*", "foo.c", true},
        {"*.*", "a.b.c", true},
        {"*.*", "foo", true},
        {"*.", "foo", true},
        {"*.", "foo.c", false},
        {"*.", "a.b", false},
        {"FOO.*", "foo", true},
        {"FOO.*", "foo.c", true},
        {"FOO.*", "Foo.tar.gz", true},
        {"FOO.*", "foobar", false},
        {"FOO.*", "foobar.c", false},
        {"FOO*", "foo", true},
        {"foo.", "foo", true},
        {"foo.", "FOO", true},
        {"foo.", "foo.c", false},
        {"foo?", "foo", true},
        {"foo", "foo.", false},
        {"[a].c", "[a].c", true},
        {"[a].c", "a.c", false},
        {"\xE9t\xE9.c", "\xC9T\xC9.c", false},
        {"\xE9t\xE9.c", "\xE9T\xE9.C", true},
        {"a\\b.c", "a\\b.c", true},
        {"c:x.c", "C:X.C", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " against " + r.name);
        EXPECT_EQ(r.match, dosmatch(r.pattern, r.name));
    }
}

// A directory of files of all kinds, removed at the end of the test.
class dirsearchtest : public fresh {
protected:
    scratchdir scratch;
    std::string dir;  // with its final '/'

    // A failed assertion leaves only this helper, not the SetUp that called it; the test is marked
    // as failed and the set-up goes on.
    void file(const std::string& name) {
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
    }
    // The target is stored as written and not checked. A relative one is looked up from the
    // directory that holds the link, so "sort.c" means the file next to it, and a dangling link
    // can be made too.
    void link(const std::string& name, const std::string& target) {
        ASSERT_EQ(0, ::symlink(target.c_str(), (dir + name).c_str()));
    }

    void SetUp() override {
        // The override replaces the base set-up, which therefore has to be called, and before
        // anything here.
        fresh::SetUp();
        dir = scratch.path;
        ASSERT_FALSE(dir.empty());
        // SORT.C and sort.c must be two files, so the temporary directory has to be on a file
        // system that tells case apart.
        for (const char* n : {"SORT.C", "sort.c", "Sort.h", "foo", "FOO.BAK", "foo.c", "readme", "a.b.c", "x",
                              ".hidden", ".hidden.c", "\xE9t\xE9.c", "zeta.c", "_u.c"})
            file(n);
        // These carry names that "*.c" and "*" match, so that only their kind can keep them out of
        // the results.
        ASSERT_EQ(0, ::mkdir((dir + "sub.c").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((dir + "sub").c_str(), 0755));
        ASSERT_EQ(0, ::mkfifo((dir + "pipe.c").c_str(), 0644));
        // A link counts as what it leads to: links to regular files are found, also through a
        // second link, while dangling ones and links to directories are not. The hidden rule looks
        // at the link's own name, so hiddenlink is found although its target is hidden.
        link("link.c", "sort.c");
        link("abslink.c", dir + "foo.c");
        link("linklink.c", "link.c");
        link("dangling.c", "no-such-file.c");
        link("dirlink.c", "sub");
        link("hiddenlink", ".hidden");
        std::FILE* f = std::fopen((dir + "sub/inner.c").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
    }
};

TEST_F(dirsearchtest, patterns) {
    struct row {
        const char* pattern;
        names found;
    };
    // Names sort by byte value: capitals, then '_', then small letters, then E9. A name without
    // wildcards still ignores case, so "sort.c" finds both spellings. "*.*" gives the same list as
    // "*", because names without a dot match it as well.
    const row rows[] = {
        {"*.c",
         {"SORT.C", "_u.c", "a.b.c", "abslink.c", "foo.c", "link.c", "linklink.c", "sort.c", "zeta.c", "\xE9t\xE9.c"}},
        {"*.C",
         {"SORT.C", "_u.c", "a.b.c", "abslink.c", "foo.c", "link.c", "linklink.c", "sort.c", "zeta.c", "\xE9t\xE9.c"}},
        {"*",
         {"FOO.BAK", "SORT.C", "Sort.h", "_u.c", "a.b.c", "abslink.c", "foo", "foo.c", "hiddenlink", "link.c",
          "linklink.c", "readme", "sort.c", "x", "zeta.c", "\xE9t\xE9.c"}},
        {"*.*",
         {"FOO.BAK", "SORT.C", "Sort.h", "_u.c", "a.b.c", "abslink.c", "foo", "foo.c", "hiddenlink", "link.c",
          "linklink.c", "readme", "sort.c", "x", "zeta.c", "\xE9t\xE9.c"}},
        {"*.", {"foo", "hiddenlink", "readme", "x"}},
        {"FOO.*", {"FOO.BAK", "foo", "foo.c"}},
        {"sort.*", {"SORT.C", "Sort.h", "sort.c"}},
        {"s?rt.?", {"SORT.C", "Sort.h", "sort.c"}},
        {"?", {"x"}},
        {"*.b*", {"FOO.BAK", "a.b.c"}},
        {"sort.c", {"SORT.C", "sort.c"}},
        {"SORT.C", {"SORT.C", "sort.c"}},
        {"Sort.C", {"SORT.C", "sort.c"}},
        {"foo.", {"foo"}},
        {"FOO", {"foo"}},
        {"link.c", {"link.c"}},
        {"linklink.c", {"linklink.c"}},
        {"dangling.c", {}},
        {"dirlink.c", {}},
        {"sub.c", {}},
        {"sub", {}},
        {"pipe.c", {}},
        {".hidden", {}},
        {".hidden.c", {}},
        {".*", {}},
        {"*hidden*", {"hiddenlink"}},
        {"nothere.c", {}},
        {"*.xyz", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        // The first search of each row has to read the directory again; the second one may answer
        // from what the first has read.
        dirforget();
        EXPECT_EQ(r.found, dirsearch(dir + r.pattern));
        EXPECT_EQ(r.found, dirsearch(dir + r.pattern)) << "the same again from what was read";
    }
}

// A name written with a final dot and no wildcard: the names without a dot
// match it as "name.", and a name that ends in a dot matches it as it stands,
// whether the search looks the name up or scans the directory.
TEST(dirsearch, finaldot) {
    scratchdir scratch;
    ASSERT_FALSE(scratch.path.empty());
    for (const char* n : {"foo", "foo.", "bar"}) ASSERT_TRUE(writefile(scratch.path + n, ""));
    struct row {
        const char* pattern;
        names found;
    };
    // Without the final dot, "FOO" finds "foo" alone. "F?O." and "FOO.*" have to scan the
    // directory and must agree with the plain "FOO.".
    const row rows[] = {
        {"FOO.", {"foo", "foo."}}, {"foo.", {"foo", "foo."}},  {"FOO", {"foo"}},
        {"F?O.", {"foo", "foo."}}, {"FOO.*", {"foo", "foo."}}, {"BAR.", {"bar"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        dirforget();
        EXPECT_EQ(r.found, dirsearch(scratch.path + r.pattern));
    }
    // The matcher has to give the same answers for single names as the search does, with "bar" as
    // the one refused.
    for (const char* n : {"foo", "foo.", "bar"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(std::string(n) != "bar", dosmatch("FOO.", n));
    }
}

// Names handed one by one, as the shell hands them (in order, mostly), are
// found where the last one was; out of order, repeated, between two
// directories and past names that fold alike, each gives what it gives alone.
TEST_F(dirsearchtest, namesoneafteranother) {
    struct row {
        std::string name;
        names found;
    };
    // The names stand in byte order except for ZETA.C at the end, which makes even the forward run
    // step back once. The name in another directory comes back without its directory part, and the
    // search must then find its way back to the first directory.
    const std::vector<row> rows = {
        {"FOO.BAK", {"FOO.BAK"}},
        {"SORT.C", {"SORT.C", "sort.c"}},
        {"_u.c", {"_u.c"}},
        {"a.b.c", {"a.b.c"}},
        {"abslink.c", {"abslink.c"}},
        {"foo", {"foo"}},
        {"foo.c", {"foo.c"}},
        {"link.c", {"link.c"}},
        {"pipe.c", {}},
        {"readme", {"readme"}},
        {"sort.c", {"SORT.C", "sort.c"}},
        {"sub/inner.c", {"inner.c"}},
        {"x", {"x"}},
        {"nothere.c", {}},
        {"zeta.c", {"zeta.c"}},
        {"\xE9t\xE9.c", {"\xE9t\xE9.c"}},
        {"ZETA.C", {"zeta.c"}},
    };
    std::vector<std::size_t> orders[3];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        orders[0].push_back(i);                    // in order
        orders[1].push_back(rows.size() - 1 - i);  // backwards
        // There are 17 rows, and 7 shares no factor with 17, so the steps 0, 7, 14, 4 and so on
        // visit every row once. With a multiple of 7 rows some would be left out.
        orders[2].push_back(i * 7 % rows.size());  // jumping about
    }
    orders[2].push_back(orders[2].back());  // the same name twice running
    for (const std::vector<std::size_t>& order : orders) {
        // Forgetting once per order, not per name, lets each search start from the state the last
        // one left.
        dirforget();
        for (std::size_t i : order) {
            SCOPED_TRACE(rows[i].name);
            EXPECT_EQ(rows[i].found, dirsearch(dir + rows[i].name));
        }
    }
}

TEST_F(dirsearchtest, directorypart) {
    {
        SCOPED_TRACE("a directory inside");
        EXPECT_EQ(names{"inner.c"}, dirsearch(dir + "sub/*.c"));
    }
    {
        SCOPED_TRACE("a directory that does not exist");
        EXPECT_EQ(names{}, dirsearch(dir + "missing/*.c"));
        // A plain name and a pattern can take different ways through the search, so both are tried
        // on the missing directory.
        EXPECT_EQ(names{}, dirsearch(dir + "missing/sort.c"));
    }
    {
        SCOPED_TRACE("a file taken as a directory");
        EXPECT_EQ(names{}, dirsearch(dir + "foo.c/*"));
    }
    {
        SCOPED_TRACE("the directory part is taken as typed");
        std::string upper = dir;
        upcase(upper);
        // If the path had no small letters, upcase would change nothing and the next check would
        // search the real directory.
        ASSERT_NE(upper, dir);
        EXPECT_EQ(names{}, dirsearch(upper + "*.c"));
    }
    {
        SCOPED_TRACE("no directory part: the current directory");
        // Given a null buffer, getcwd allocates the string itself, so it has to be freed below.
        char* was = ::getcwd(nullptr, 0);
        ASSERT_NE(nullptr, was);
        ASSERT_EQ(0, ::chdir(dir.c_str()));
        // Names read before the chdir must not answer for the new current directory.
        dirforget();
        names got = dirsearch("FOO.*");
        names lit = dirsearch("sort.c");
        // The way back comes before the results are checked: the current directory belongs to the
        // whole process, and later tests should not inherit this one.
        ASSERT_EQ(0, ::chdir(was));
        std::free(was);
        // The extra parentheses keep the macro from splitting the list at its commas.
        EXPECT_EQ((names{"FOO.BAK", "foo", "foo.c"}), got);
        EXPECT_EQ((names{"SORT.C", "sort.c"}), lit);
    }
}

TEST_F(dirsearchtest, unreadabledirectory) {
    // Permission bits don't stop root, so the search would find inner.c.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    ASSERT_EQ(0, ::chmod((dir + "sub").c_str(), 0));
    // The result is kept and the mode restored before the check, so that the directory can be
    // cleaned up even when the check fails.
    names got = dirsearch(dir + "sub/*.c");
    ::chmod((dir + "sub").c_str(), 0755);
    EXPECT_EQ(names{}, got);
}

}  // namespace
}  // namespace catalist
