// Numbering: what a run that was killed left beside a file (HDR.$$$, NUM.BAK),
// recognised by its bytes against the files of the directory and removed
// where that is certain to lose nothing. Owns the last leftovers found to be
// kept; used by the copy (copy.cc) before a file is renumbered.
#include <sys/stat.h>
#include <string>
#include <vector>

#include "base/runwide.h"
#include "num/numint.h"

namespace catalist {

namespace {

inline constexpr int NUMBERMAX = 20;  // characters of a written number before its ';'

// The next bytes of a copy against the bytes that num writes for one
// character: MATCH, DIFFER, or ENDED when the copy ends first.
enum { MATCH, DIFFER, ENDED };

int want(rawin& copy, int b) {
    int got = rgetc(copy);
    if (got < 0) return ENDED;
    return got == b ? MATCH : DIFFER;
}

int wantchar(rawin& copy, int c) {
    if (c == '\n') {
        int r = want(copy, '\r');
        if (r != MATCH) return r;
    }
    return want(copy, c);
}

bool isnumberchar(int c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Whether the bytes of copy are what num writes for the file src (open, read
// from its start) with some new number: all of them when whole, else a
// leading part of them (a copy cut short by a kill). Then every byte of the
// copy can be made again from src.
bool iscopy(rawin& copy, dosin& src, bool whole) {
    int r = MATCH;
    int c = dgetc(src);
    for (; c >= 0; c = dgetc(src)) {
        r = wantchar(copy, c);
        if (r != MATCH || c == ':') break;
    }
    if (c < 0) return false;  // num copies no file without a ':'
    if (r != MATCH) return r == ENDED && !whole;
    for (const char* p = "  ZEB"; *p != '\0'; ++p) {
        r = want(copy, *p);
        if (r != MATCH) return r == ENDED && !whole;
    }
    for (int n = 0;; ++n) {
        int got = rgetc(copy);
        if (got < 0) return !whole;
        if (got == ';') break;
        if (!isnumberchar(got) || n >= NUMBERMAX) return false;
    }
    int skipped = 0;
    for (c = dgetc(src); c != ';' && skipped < SKIPMAX; c = dgetc(src)) ++skipped;
    if (c != ';' || skipped >= SKIPMAX) return false;
    for (c = dgetc(src); c >= 0; c = dgetc(src)) {
        r = wantchar(copy, c);
        if (r != MATCH) return r == ENDED && !whole;
    }
    if (src.error) return false;
    r = wantchar(copy, '\n');
    if (r == MATCH) r = want(copy, 0x1A);
    if (r != MATCH) return r == ENDED && !whole;
    return rgetc(copy) < 0;
}

bool isleftovername(const std::string& n) {
    return dosmatch(TEMPNAME, n.c_str()) || dosmatch(BAKNAME, n.c_str());  // FAT: any case
}

// The regular files of dir that a leftover can belong to.
std::vector<std::string> candidates(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : dirsearch(dir + "*")) {
        fileid id = dlstat(dir + n);
        if (!isleftovername(n) && id.valid && S_ISREG(id.mode)) out.push_back(n);
    }
    return out;
}

// The name of the file of dir whose renumbered copy the leftover temp is (a
// leading part of it), or whose old content the leftover bak is, the file
// being that content renumbered; "" when there is none.
std::string whose(const std::string& dir, const std::string& left, bool backup) {
    for (const std::string& n : candidates(dir)) {
        rawin copy;
        dosin src;
        bool found = backup ? ropen(copy, dir + n) == 0 && dopen(src, left) == 0 && iscopy(copy, src, true)
                            : ropen(copy, left) == 0 && dopen(src, dir + n) == 0 && iscopy(copy, src, false);
        dclose(src);
        if (found) return n;
    }
    return "";
}

// The name of the file of dir that is the same file as id, or "".
std::string othername(const std::string& dir, const fileid& id) {
    for (const std::string& n : candidates(dir))
        if (samenode(dlstat(dir + n), id)) return n;
    return "";
}

// The last HDR.$$$ and NUM.BAK found to be none of a killed run's, as they
// were then: the same one is not looked into again for the next file, which
// would cost a look at every file of the directory for each file.
fileid keptcopy, keptbackup;

std::string shownname(const std::string& dir, const std::string& name) {
    std::string s = dir + name;
    upcase(s);
    return s;
}

}  // namespace

// What a run that was killed can leave, by the order of num's steps:
//   HDR.$$$ alone, empty or a leading part of the copy of a file that is
//     intact (killed while the copy was written);
//   HDR.$$$ complete and NUM.BAK a second name of its file (killed between
//     the link and the rename);
//   NUM.BAK alone, the old content of a file that now holds it renumbered
//     (killed between the rename and the unlink).
// Each is removed when the directory shows it to be one of these; the file
// checked loses its second name with it. 0 when none is left, -1 when one
// stays; each removal is said on the console line.
int recover(const std::string& dir, const std::string& temp, const std::string& bak, fileid& checked) {
    // The list file of this run is never a leftover, whatever its name.
    fileid list = dstat(listfile);
    if (dexists(bak)) {
        fileid b = dlstat(bak);
        if (!b.valid || !S_ISREG(b.mode) || samefile(b, keptbackup) || samenode(b, list)) return -1;
        bool second = b.nlink > 1;
        std::string n = second ? othername(dir, b) : whose(dir, bak, true);
        if (n.empty() || dunlink(bak) != 0) {
            keptbackup = b;
            return -1;
        }
        if (second && samenode(b, checked)) --checked.nlink;
        say(second ? " ...removed the leftover NUM.BAK, a second name of %s"
                   : " ...removed the leftover NUM.BAK, the old content of %s, which holds all of it"
                     " renumbered but its old number, LF line ends and bytes after a 0x1A",
            shownname(dir, n).c_str());
    }
    if (dexists(temp)) {
        fileid t = dlstat(temp);
        if (!t.valid || !S_ISREG(t.mode) || t.nlink != 1 || samefile(t, keptcopy) || samenode(t, list)) return -1;
        std::string n = t.size == 0 ? std::string() : whose(dir, temp, false);
        if ((t.size != 0 && n.empty()) || dunlink(temp) != 0) {
            keptcopy = t;
            return -1;
        }
        if (t.size == 0)
            say(" ...removed the leftover HDR.$$$, empty");
        else
            say(" ...removed the leftover HDR.$$$, a copy of %s", shownname(dir, n).c_str());
    }
    return 0;
}

}  // namespace catalist
