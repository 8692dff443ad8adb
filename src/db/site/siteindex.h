// The search index of a catalog site, in parts that the page loads as
// scripts when a query needs them: search-index.js (the fields, their
// ranks, the list of parts), how the letters beyond ASCII fold (i/fold.js,
// for a query or a title that has such a letter), the entries in chunks of
// catalog order (i/e-N.js), and for the words that begin alike their
// entries and fields (i/w-KEY.js), the places of the words in those fields
// (i/x-KEY.js), and for each first letter the entries of every word that
// begins with it (i/p-C.js), each entry under the highest rank level of the
// fields that hold such a word and under no other (a level as its first
// field; the levels in the order of those fields, each as a list or bitmap
// of its entries numbered among those of no level before it, so that a
// lower level costs less). A word of many entries, the N-th of its key,
// has parts of its own: its entries (i/w-KEY.N.js, with the size of its
// ranges) and its places in ranges of that many entries (i/x-KEY.N.R.js
// for R from 0), an entry counted once for each field that holds the word,
// in the order of its entries' lists; the lists say which ranges there are
// and where each field's places begin. For the facets of the results: the
// first entry of each disk, how many years, systems and keywords there are
// and the sizes of the rest (i/f.js), their names (i/fn-year-N.js,
// i/fn-system-N.js, i/fn-keyword-N.js), the values of the entries of each
// chunk (i/f-N.js) and the entries of each value (i/f-year.js,
// i/f-system.js, i/f-keyword.js). Written by the site writer; read by
// search.js.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace catadb {

// Why a site cannot be written: the directory, or a file in it.
struct siteerror {
    std::string msg;
};

// Writes a file of the site whole, by its name from the site's top.
using sitewrite = std::function<void(const std::string& name, const std::string& data)>;
// Notes a file that the index is about to write itself, in pieces, by its
// name from the site's top.
using sitenote = std::function<void(const std::string& name)>;

// The files of its own that the index makes in the site's folder while it
// is written, and removes (the words by first letter, the spill file).
std::vector<std::string> indexscratch();

inline constexpr std::size_t ENTRYCHUNK = 512;  // entries in one part of i/e-N.js
// The entries of one part of the facets' values, i/f-N.js: 1,024 keep a
// million entries within a thousand files, each some 17 KiB.
inline constexpr std::size_t FACETCHUNK = 1024;
// The entries (each field that holds the word counted apart) of one range
// of a word's places, i/x-KEY.N.R.js: 131,072 keep the ranges of a million
// entries within some 600 files, and a range of a common word near 400 KiB.
inline constexpr std::uint32_t PLACERANGE = 131072;
// PLACERANGE; in a build with test hooks CATADB_TEST_PLACERANGE=N, when set.
std::uint32_t placerange();

class searchindex {
public:
    // The index of a site written into dir (which must hold the folder i)
    // through write, or in pieces by the index itself once noted through
    // note; the words wait in files of dir (indexscratch) until finish.
    // The places of a word of own parts go in ranges of range entries.
    searchindex(const std::string& dir, sitewrite write, sitenote note, std::uint32_t range = placerange());
    ~searchindex();
    searchindex(const searchindex&) = delete;
    searchindex& operator=(const searchindex&) = delete;

    // The next entry in catalog order: its disk, file and catalog number,
    // header number (0 when it is the only one), title as shown, and its
    // records' codes and texts.
    void add(std::int16_t disk, std::int16_t file, const std::string& catno, long nth, const std::string& title,
             const std::vector<std::int16_t>& codes, const std::vector<std::string>& texts);

    // Writes the parts and the head; returns the bytes of every file of the index.
    long finish();

private:
    struct state;
    std::unique_ptr<state> s;
};

// A JSON string of the bytes s, with < > & and U+2028, U+2029 as escapes, fit
// for a script.
std::string scriptstr(const std::string& s);

}  // namespace catadb
