// Numbering: writes a copy of the file with the new catalog number as HDR.$$$
// beside it, then puts the copy in the file's place. Owns nothing between calls.
#include "num/num.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "base/runwide.h"

namespace catalist {

int numleft = 0;

namespace {

inline constexpr int SKIPMAX = 200;           // characters of an old number that are too many
inline constexpr std::size_t LINEBUF = 512;   // the rest of the file is copied through this
inline constexpr int SRCSTREAM = 1;           // what the traces show for an opened stream
inline constexpr int NEWSTREAM = 2;
inline constexpr int NUMBERMAX = 20;          // characters of a written number before its ';'

constexpr const char* NEWLEFT = ", the new copy is in HDR.$$$";
constexpr const char* CHANGED = " ...file changed since it was checked, left unchanged";

bool samefile(const fileid& a, const fileid& b) {
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino && a.nlink == b.nlink &&
           a.size == b.size && a.mtimesec == b.mtimesec && a.mtimensec == b.mtimensec;
}

// Gives up the new copy: removes HDR.$$$, then says why the file was left and,
// when the copy could not be removed, what stays in HDR.$$$.
void dropcopy(const std::string& temp, const char* why, const char* left) {
    bool gone = dunlink(temp) == 0;
    say("%s", why);
    if (!gone) say("%s", left);
}

// What num holds while it works on one file: a second descriptor of the file
// (so that its identity stays fixed) and the directory's numbering lock.
struct numhold {
    int file = -1;
    int dir = -1;
    numhold() = default;
    numhold(const numhold&) = delete;
    numhold& operator=(const numhold&) = delete;
    ~numhold() {
        dletgo(file);
        dunlockdir(dir);
    }
};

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
    if (dexists(bak)) {
        fileid b = dlstat(bak);
        if (!b.valid || !S_ISREG(b.mode) || samefile(b, keptbackup)) return -1;
        bool second = b.nlink > 1;
        std::string n = second ? othername(dir, b) : whose(dir, bak, true);
        if (n.empty() || dunlink(bak) != 0) {
            keptbackup = b;
            return -1;
        }
        if (second && samenode(b, checked)) --checked.nlink;
        say(second ? " ...removed the leftover NUM.BAK, a second name of %s"
                   : " ...removed the leftover NUM.BAK, the old content of %s, renumbered",
            shownname(dir, n).c_str());
    }
    if (dexists(temp)) {
        fileid t = dlstat(temp);
        if (!t.valid || !S_ISREG(t.mode) || t.nlink != 1 || samefile(t, keptcopy)) return -1;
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

}  // namespace

// The states the files pass through, one at a time, so that the file's name
// always holds its complete old or its complete new content:
//   the file; the file and HDR.$$$ being written; the file and the complete
//   HDR.$$$; the file, NUM.BAK (a second name of the old content) and
//   HDR.$$$; the new file and NUM.BAK; the new file.
// Where the file system makes no links (FAT), the NUM.BAK states are left
// out: the rename alone puts the complete, synced copy in the file's place.
// Every failure goes back to the file alone, or ends with the new file,
// and says on the console what was left where. The directory's numbering
// lock is held throughout, so that no other run works beside this one and a
// leftover seen under it is no live run's.
void num(const std::string& name, std::int16_t vol, std::int16_t seq, const std::string& path) {
    std::string dir = path.substr(0, path.size() - name.size());
    std::string temp = dir + TEMPNAME, bak = dir + BAKNAME;
    std::string shown = path;
    upcase(shown);
    fileid checked = dstat(srcfile);  // the file as the header check read it
    numhold hold;
    hold.file = dhold(srcfile);

    trace("\nnum: close source returns %d", dclose(srcfile));

    int locked = dlockdir(dir, hold.dir);
    if (locked == -1) {
        say(" ...another run is numbering here, file left unchanged");
        ++numleft;
        return;
    }
    // Refuse what a copy cannot replace without loss; leftovers of a run that
    // was killed go first where that is certain to lose nothing.
    if ((dexists(temp) || dexists(bak)) && (locked != 0 || recover(dir, temp, bak, checked) != 0)) {
        say(dexists(temp) ? " ...HDR.$$$ already exists, file left unchanged"
                          : " ...NUM.BAK already exists, file left unchanged");
        ++numleft;
        return;
    }
    fileid now = dlstat(path);
    if (now.valid && S_ISLNK(now.mode)) {
        say(" ...file is a symbolic link, left unchanged");
        return;
    }
    if (now.valid && now.nlink > 1) {
        say(" ...file has other hard links, left unchanged");
        return;
    }

    if (dopen(srcfile, path) != 0) {
        // A file put in its place (a FIFO, a directory) or gone is not the
        // run's fault; a file that is still there and cannot be opened is.
        if (!samefile(checked, dlstat(path))) {
            say("%s", CHANGED);
            return;
        }
        fatal("Could not open %s", shown.c_str());
    }
    trace("\nnum: fopen source returns %d", SRCSTREAM);
    if (!samefile(checked, dstat(srcfile))) {
        dclose(srcfile);
        say("%s", CHANGED);
        return;
    }

    dosout newfile;
    if (dcreatnew(newfile, temp, checked.mode) != 0) {
        if (errno != EEXIST) fatal("Could not open HDR.$$$");
        dclose(srcfile);  // made since the look above, by another program
        say(" ...HDR.$$$ already exists, file left unchanged");
        ++numleft;
        return;
    }
    dsameowner(newfile, checked);  // or, where that is refused, a copy without set-id bits
    trace("\nnum: fcreat newfile returns %d", NEWSTREAM);

    int c = dgetc(srcfile);
    for (; c >= 0; c = dgetc(srcfile)) {
        dputc(c, newfile);
        if (c == ':') break;
    }
    dprintf(newfile, "  ZEB%03d.%02d;", vol, seq);
    int skipped = 0;
    if (c >= 0) {  // without a ':' the old number counts as unterminated
        for (c = dgetc(srcfile); c != ';' && skipped < SKIPMAX; c = dgetc(srcfile)) ++skipped;
    }
    if (c != ';' || skipped >= SKIPMAX) {
        if (srcfile.error)  // the number was cut off by a failed read, not by the file
            say(" ...could not read the file, file left unchanged");
        else
            say(" ...volume number must end in semicolon");
        trace("\nnum: fclose(newfile) returns %d", dclose(newfile));
        int gone = dunlink(temp);
        trace("\nnum: unlink(temp) returns %d", gone);
        trace("\nnum: fclose source returns %d", dclose(srcfile));
        if (gone != 0) say(" ...could not delete HDR.$$$, a partial copy is left in it");
        return;
    }

    std::array<char, LINEBUF> line;
    for (std::size_t n; (n = dgets(line.data(), line.size(), srcfile)) > 0;)
        dwrite(line.data(), n, newfile);
    dprintf(newfile, "\n%c", 0x1A);
    bool readbad = srcfile.error;  // a copy cut short by a read error must not replace the file

    int flushed = dsync(newfile);
    trace("\nnum: fflush newfile returns %d", flushed);
    int closed = dclose(newfile);
    trace("\nnum: fclose newfile returns %d", closed);
    trace("\nnum: last fclose source returns %d", dclose(srcfile));
    if (readbad || flushed != 0 || closed != 0) {
        dropcopy(temp,
                 readbad ? " ...could not read the file, file left unchanged"
                         : " ...could not write HDR.$$$, file left unchanged",
                 ", a partial copy is left in HDR.$$$");
        return;
    }
    if (!samefile(checked, dlstat(path))) {
        dropcopy(temp, CHANGED, NEWLEFT);
        return;
    }

    // The backup is a second name of the file. Where the file system makes
    // no links it is not made: the copy is complete and synced, and the
    // rename replaces the file in one step all the same.
    int linked = dlink(path, bak);
    bool backup = linked == 0;
    trace("\nnum: rename source returns %d", backup ? 0 : -1);
    if (linked == -1) {
        dropcopy(temp, " ...could not make NUM.BAK, file left unchanged", NEWLEFT);
        return;
    }
    int replaced = drename(temp, path);
    trace("\nnum: rename temp returns %d", replaced);
    if (replaced != 0) {
        bool tempgone = dunlink(temp) == 0;
        bool bakgone = !backup || dunlink(bak) == 0;
        say(" ...could not replace the file, left unchanged");
        if (!tempgone) say("%s", NEWLEFT);
        if (!bakgone) say(", NUM.BAK is a second name of the old file");
        return;
    }
    bool synced = dsyncdir(dir) != -1;  // DNOTSUP: the rename is as durable as it gets
    int dropped = backup ? dunlink(bak) : -1;
    trace("\nnum: unlink bak returns %d", dropped);
    if (!synced) say(" ...renumbered, but the directory could not be synced to disk");
    if (backup && dropped != 0) say(" ...renumbered, but NUM.BAK is left holding the old copy");
}

int numfinish() {
    int left = numleft;
    numleft = 0;
    if (left == 0) return 0;
    say("\nLeft unchanged because of HDR.$$$, NUM.BAK or another run: %d file(s). When no other run"
        " is going, save what you need of HDR.$$$ and NUM.BAK, delete them and run again.",
        left);
    return NUMLEFT;
}

}  // namespace catalist
