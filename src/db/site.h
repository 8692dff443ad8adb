// catadb site: the catalog as a static web site. Pages for the library, its
// disks with every header of their numbers, its keywords and authors, a
// search index in parts that the page loads as scripts (siteindex.h), and
// the style and script of the pages, written beside the target directory
// and put in its place by one rename. Called by the commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/siteindex.h"
#include "db/store.h"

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
// the site's top, folders with a trailing '/'); and the text that marks a
// working folder while it is being written.
std::string sitemark(std::vector<std::string> written);
std::string siteworkmark();

// Removes the working folders .base.catadb-XXXXXX (and their .old) in
// parent that runs which did not finish left there: folders that carry a
// mark or nothing, and that no run going on holds locked. Returns their paths.
std::vector<std::string> siteleftovers(const std::string& parent, const std::string& base);

// Locks the working folder dir for the run: an open descriptor, or -1.
int sitelock(const std::string& dir);

}  // namespace catadb
