// The findings formats: URI references of paths, file URIs of scan roots,
// GitHub workflow-command escaping, and each writer's lines on a scratch
// stream.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "db/out/findfmt.h"
#include "support/testsrc.h"

namespace catadb {
namespace {

// Pins the text of the findings formats, from the escaping helpers up to whole listings. uriref
// percent-encodes byte by byte, whatever the encoding of the name, and rooturi gives a scan root
// the same treatment; ghdata and ghproperty escape for GitHub commands. The writer tests go
// through written, which runs findbegin, one findone per finding and findend on a scratch stream
// and hands back the bytes.
TEST(uriref, encodesallbutunreserved) {
    struct row {
        const char* name;
        std::string path, uri;
    };
    const row rows[] = {
        {"plain path kept", "sub/deep/sort.c", "sub/deep/sort.c"},
        {"unreserved marks kept", "a-b_c.d~e", "a-b_c.d~e"},
        {"blank", "my file.c", "my%20file.c"},
        {"percent", "100%.c", "100%25.c"},
        {"hash, question mark", "a#b?.c", "a%23b%3F.c"},
        {"colon: no scheme in a first segment", "c:x.c", "c%3Ax.c"},
        {"Latin-1 byte, not UTF-8", "caf\xe9.c", "caf%E9.c"},
        {"UTF-8 bytes", "caf\xc3\xa9.c", "caf%C3%A9.c"},
        {"backslash and quote", "a\\b\".c", "a%5Cb%22.c"},
        {"control byte", std::string("a\x01.c"), "a%01.c"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.uri, uriref(r.path));
    }
}

TEST(rooturi, absoluteendingslash) {
    EXPECT_EQ("file:///srv/lib/", rooturi("/srv/lib"));
    EXPECT_EQ("file:///", rooturi("/"));
    EXPECT_EQ("file:///srv/my%20lib%23/", rooturi("/srv/my lib#/"));
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    // A relative root is resolved against the working directory, so the expected text has to be
    // built at run time.
    std::string base = "file://" + uriref(cwd);
    if (base.back() != '/') base += '/';
    EXPECT_EQ(base, rooturi("."));
    EXPECT_EQ(base + "library/", rooturi("library"));
}

TEST(ghescape, dataandproperties) {
    // The '%' must not be escaped after the others, or the "%0D" made from a CR would come out as
    // "%250D". Data keeps ':' and ',', but a property does not, as they delimit properties.
    EXPECT_EQ("50%25 done%0D%0Anext: a, b", ghdata("50% done\r\nnext: a, b"));
    EXPECT_EQ("dir%3Aa%2Cb/x.c%25%0A", ghproperty("dir:a,b/x.c%\n"));
    EXPECT_EQ("%2525", ghdata("%25"));  // an escape already there is escaped again
}

// What a writer writes for two findings under two roots, or for none.
std::string written(int format, bool none = false) {
    std::FILE* f = catalist::scratchstream();
    EXPECT_NE(nullptr, f);
    // ASSERT_NE cannot be used in a function that returns a value, hence the EXPECT above and this
    // return.
    if (f == nullptr) return "";
    findwriter w;
    w.format = format;
    w.out = f;
    findbegin(w);
    if (!none) {
        findone(w, "/srv/a", "x y.c", "4", "14", "12", "date needed in date field");
        findone(w, ".", "c:d.c", "1", "21", "72", "ZEB disks begin at 100!");
    }
    findend(w);
    // The position after the last write is the number of bytes written, so it has to be taken
    // before the rewind.
    std::string s(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(s.size(), std::fread(s.data(), 1, s.size(), f));
    std::fclose(f);
    return s;
}

TEST(findwriter, textandgithub) {
    EXPECT_EQ(
        "/srv/a/x y.c:4:14: error 12: date needed in date field\n"
        "c:d.c:1:21: error 72: ZEB disks begin at 100!\n",
        written(F_TEXT));
    EXPECT_EQ(
        "::error file=/srv/a/x y.c,line=4,col=14,title=catalist error 12::date needed in date field\n"
        "::error file=c%3Ad.c,line=1,col=21,title=catalist error 72::ZEB disks begin at 100!\n",
        written(F_GITHUB));
}

TEST(findwriter, sarifrootsandlocations) {
    std::string s = written(F_SARIF);
    // The path stays relative to its root, whose URI is listed under the name ROOT1; the text and
    // GitHub formats join the two instead.
    EXPECT_NE(std::string::npos, s.find("\"uri\": \"x%20y.c\", \"uriBaseId\": \"ROOT1\"}, \"region\": "
                                        "{\"startLine\": 4, \"startColumn\": 14}"));
    EXPECT_NE(std::string::npos, s.find("\"uri\": \"c%3Ad.c\", \"uriBaseId\": \"ROOT2\""));
    EXPECT_NE(std::string::npos, s.find("\"ROOT1\": {\"uri\": \"file:///srv/a/\"}"));
    // ruleIndex counts from 0 in the list of rules, so a rule put in before CL12 changes this 3.
    EXPECT_NE(std::string::npos, s.find("\"ruleId\": \"CL12\", \"ruleIndex\": 3, \"level\": \"error\""));
}

TEST(findwriter, emptylistings) {
    // Text and GitHub listings are plain lines, so no findings means no output. JSON and SARIF
    // must still be one whole document, which findbegin and findend make without a findone between
    // them.
    EXPECT_EQ("", written(F_TEXT, true));
    EXPECT_EQ("", written(F_GITHUB, true));
    EXPECT_EQ("[]\n", written(F_JSON, true));
    std::string s = written(F_SARIF, true);
    EXPECT_NE(std::string::npos, s.find("\"results\": [],"));
    EXPECT_NE(std::string::npos, s.find("\"originalUriBaseIds\": {}"));
}

}  // namespace
}  // namespace catadb
