// catadb site: the catalog as a static web site. Pages for the library, its
// disks with every header of their numbers, its keywords and authors, a
// search index in parts that the page loads as scripts (siteindex.h), and
// the style and script of the pages, written beside the target directory
// and put in its place by one rename. Called by the commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/site/siteindex.h"
#include "db/store/store.h"

namespace catadb {

// The file of a site that lists what the site wrote.
inline constexpr const char* SITEMARK = ".catadb-site";

// What a site holds once written.
struct sitesummary {
    long entries = 0, numbers = 0, disks = 0, pages = 0;
    long indexbytes = 0;  // the files of the search index
};

// Writes the site of the catalog in db to dir, replacing an earlier site
// there in one rename. dir must not exist, be empty or hold a site that
// catadb wrote. Throws siteerror or dberror; nothing is left beside dir then.
sitesummary writesite(backend& db, const std::string& dir);

// The threads that write a site's pages beside the one that reads the
// catalog: none when the pool has no workers (CATALIST_THREADS=0 or 1), so
// that the site is written in one thread; else page writers, half the pool's
// workers and at most 4, and the one thread that takes the groups in order.
unsigned sitethreads();

// The bytes s as HTML text (also fit for a quoted attribute): read as
// toutf8 reads them, & < > " ' as references, control characters as their
// visible pictures (U+2400 ...).
std::string htmltext(const std::string& s);

// The UTF-8 text u with its control characters as htmltext shows them.
std::string shownutf8(const std::string& u);

// A catalog number that a text names, at [from, to) of it.
struct catnoref {
    std::size_t from, to;
    std::int16_t disk, file;
};

// The catalog numbers named in text: ZEB, an optional '-', digits, '.',
// digits, in any case, not inside a longer word ("xZEB1.2", "ZEB1.2x").
std::vector<catnoref> catnorefs(const std::string& text);

// Whether dir may receive a site: "" when it is missing, empty, or holds a
// site that catadb wrote and nothing else, at any depth (every file and
// folder is one that its .catadb-site lists); else why not.
std::string siteplace(const std::string& dir);

// The text of .catadb-site for a site that wrote the names given (paths from
// the site's top, folders with a trailing '/').
std::string sitemark(std::vector<std::string> written);

// A new run's id: 32 random hex digits.
std::string siterunid();

// The text of .catadb-site while a run writes into its working folder: the
// run's id, the folder's name and inode, then the names (as sitemark takes
// them) that the run may make there. The run appends each name before it
// makes it, so that the mark lists everything the folder holds.
std::string siteworkmark(const std::string& run, const std::string& folder, unsigned long long inode,
                         const std::vector<std::string>& names);

// A folder .base.catadb-XXXXXX (or its .old) seen beside a site: its path,
// whether a run left it, and why it is still there ("" when it was removed).
struct siteleftover {
    std::string path;
    bool ours = false;
    std::string why;
};

// Looks at the folders .base.catadb-XXXXXX (and their .old) in parent that
// no run going on holds locked. One is removed only when a run left it: its
// mark is a working mark that names this folder by its name and inode, and
// lists everything it holds (or the folder is empty); everything else is
// left alone, and returned with the reason.
std::vector<siteleftover> siteleftovers(const std::string& parent, const std::string& base);

// Removes what the working folder path holds, its mark last, then the
// folder, so that a run killed on the way leaves a working folder still:
// "" or why it could not.
std::string siteremove(const std::string& path);

// Removes the earlier site that a run put aside at path, locked, under a
// working mark of run first, so that a run killed during the removal leaves
// a folder that the next one removes.
void siteretire(const std::string& path, const std::string& run);

// Locks the working folder dir for the run: an open descriptor, or -1.
int sitelock(const std::string& dir);

// The working folder of one run beside dir, from its begin to its commit.
// The begin checks that dir may receive a site, removes what killed runs
// left beside it (saying so on standard error), makes the folder with the
// mode a new folder gets, and locks it; the commit puts the folder in dir's
// place in one step, the earlier site exchanged and removed. Until then
// the folder is removed when the object goes: nothing is left beside dir
// after a failure. Throws siteerror.
class sitefolder {
public:
    explicit sitefolder(const std::string& dir);
    ~sitefolder();
    sitefolder(const sitefolder&) = delete;
    sitefolder& operator=(const sitefolder&) = delete;

    const std::string& path() const { return tmp; }   // the working folder
    const std::string& run() const { return runid; }  // the run's id
    unsigned long long inode() const { return ino; }  // the working folder's

    void commit();

private:
    std::string dir, clean, tmp, runid;
    unsigned long long ino = 0;
    int lock = -1;
    bool committed = false;
};

}  // namespace catadb
