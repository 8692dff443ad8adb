// The findings of a scanned catalog in the forms that editors and CI systems
// read: text lines, JSON, SARIF 2.1.0 and GitHub Actions workflow commands.
// Holds the table of catalist's error numbers and messages; used by the
// findings command and scan --check.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace catadb {

inline constexpr int F_TEXT = 0;    // path:line:column: error N: message
inline constexpr int F_JSON = 1;    // an array of objects
inline constexpr int F_SARIF = 2;   // a SARIF 2.1.0 log of one run
inline constexpr int F_GITHUB = 3;  // ::error file=...::message

// The format named name (text, json, sarif, github), or -1.
int findformat(const std::string& name);

// An error number of catalist's header check and the messages it is raised
// with (some numbers carry more than one).
struct errorrule {
    int code;
    std::vector<const char*> messages;
};
// Every error number the header check can report, in ascending order.
extern const std::vector<errorrule> errorrules;

// catadb's own finding, numbered beyond catalist's errors (5 to 95): a
// scanned file in which the header check found no header (it does not begin
// with a comment, or its first comment is not a header). Every scan stores
// it; a listing shows it only when headers are required.
inline constexpr int NOHEADER = 100;
inline constexpr const char* NOHEADERTEXT = "file does not begin with a header";

// A findings listing being written to out: begin, one call per finding in
// the order given, end. Nothing is buffered but the SARIF roots.
struct findwriter {
    int format = F_TEXT;
    std::FILE* out = stdout;
    bool any = false;
    std::vector<std::string> roots;  // SARIF: the scan roots met, in order; ROOTn is roots[n-1]
    bool noheader = false;           // SARIF: list the rule of NOHEADER too
};
void findbegin(findwriter& w);
// A finding of the file at path below root (as stored), at line and column.
void findone(findwriter& w, const std::string& root, const std::string& path, const std::string& line,
             const std::string& column, const std::string& error, const std::string& message);
void findend(findwriter& w);

// path as a URI reference: every byte but the unreserved ones and '/'
// percent-encoded, so that blanks, '%', '#', ':' and bytes that are not
// UTF-8 come out as a valid relative reference.
std::string uriref(const std::string& path);

// The root of a scan as an absolute file URI ending in '/': a relative root
// is taken from the current directory.
std::string rooturi(const std::string& root);

// A value of a GitHub Actions workflow command: '%', CR and LF encoded; a
// property's value also ':' and ','.
std::string ghdata(const std::string& s);
std::string ghproperty(const std::string& s);

}  // namespace catadb
