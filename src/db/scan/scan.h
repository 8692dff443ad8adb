// catadb scan and findings: the files of a tree checked with catalist's own
// header check straight into the catalog, each with its path, identity,
// entries and findings; rescans that read only what changed; the findings
// listed for editors and CI. The per-file check (scancheck.cc) needs no
// database; the walk and the store are in scan.cc.
#pragma once

#include <string>
#include <vector>

#include "db/store/store.h"
#include "platform/platform.h"

namespace catadb {

// An error the header check raised in a file: its number, the message text
// as catalist prints it after the number, and where the check stood: the
// file offset of the first byte it had not read yet, as line and column.
struct finding {
    int code = 0;
    std::string text;
    long long offset = 0;
    long line = 0, column = 0;
};

// One file to check and what the check found in it.
struct checkedfile {
    std::string path;               // the file to open
    int err = 0;                    // errno when it could not be opened or read through; then nothing else is set
    std::string unlisted;           // why its records did not read back as a list file ("" when they
                                    // did): catadb's fault, not the file's or the disk's; then nothing
                                    // else is set either
    catalist::fileid id;            // the file that was read: identity, size, time
    std::vector<entry> entries;     // its records as catalist lists them, split as a load splits them
    std::vector<finding> findings;  // in the order the check raised them
    bool header = false;            // the check found a header (scanheader's -1)
};

// The line and column of offset in the bytes of a file, both from 1: LF ends
// a line (CR LF is one line end; an offset on the LF of a CR LF is given as
// its CR's), a column counts bytes. An offset past the bytes counts on from
// the last of them.
void linecol(const std::string& bytes, long long offset, long& line, long& column);

// Checks f.path with the header check in the calling thread, as catalist
// checks a file. The thread's console must go where its text is not wanted
// (the check prints as it does in catalist) and its list stream must write
// into sink, which gives the records; sink is emptied again.
void checkfile(checkedfile& f, std::string& sink);

// The same check of bytes, as if they were the file f.path (an editor's
// buffer): only f.path is read of f, and f.id is that of the copy made.
void checktext(checkedfile& f, const std::string& bytes, std::string& sink);

// The name patterns of a scan when none are given: C sources and headers.
extern const std::vector<std::string> defaultpatterns;

// A scan: the operands (directories, walked, or files), the name patterns
// (catalist's wildcards, case ignored), whether to list each file added,
// changed and removed, and whether to end with the findings gate. Messages
// go to standard error, the report to standard output. Returns the exit
// status (with gate: 1 when the catalog holds a finding). The gate lists the
// findings in format (findfmt.h), those of files without a header too when
// noheader is set; before a JSON or SARIF document the scan's own listing
// goes to standard error.
int doscan(backend& db, const std::vector<std::string>& operands, const std::vector<std::string>& patterns, bool gate,
           int format, bool noheader = false);

// Whether a file whose modification and change times are mtime and ctime
// (nanoseconds since 1970), as a scan that started at start read it, may
// still change without its size and times showing it: when a time of it is
// not older than the scan, a later write within the same tick of the clock
// stamps the same times. A file system that keeps whole seconds (or two,
// FAT) stamps a whole second the same, so two whole-second times count as
// not older for two seconds. Such a file is read again by the next scan
// (git's index has the same rule), and listed as changed only when that
// finds other entries or findings than the catalog holds.
bool racy(long long mtime, long long ctime, long long start);

// Checks the operands of a scan before any database is opened: "" when each
// names a directory or a file, else the message.
std::string scanoperands(const std::vector<std::string>& operands);

// scan --forget: checks its roots before any database is opened: "" when
// each is gone (or twice is set: the user asked twice), else the message.
std::string forgetoperands(const std::vector<std::string>& roots, bool twice);

// Removes from the catalog, in one transaction, every file scanned below
// each root (as typed for the scan), with its entries and findings, and
// prints how many of each it removed; a root the catalog holds no file of
// is named on standard error. Returns the exit status: 1 when a root had
// none, else 0.
int doforget(backend& db, const std::vector<std::string>& roots);

// Lists every finding of the catalog in format (findfmt.h: text lines
// "path:line:column: error N: message", JSON, SARIF or GitHub workflow
// commands), those of files without a header (NOHEADER) only when noheader
// is set; 1 when there is one, 0 when there is none.
int dofindings(backend& db, int format, bool noheader = false);

}  // namespace catadb
