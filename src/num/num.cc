// Numbering: writes a copy of the file with the new catalog number beside it,
// then puts the copy in the file's place. Where the file system makes files
// without a name, the copies of up to BATCHFILES files of one directory are
// written unnamed, made durable by one sync, and only then each named HDR.$$$
// and renamed over its file, in the run's order. Meanwhile the run's console
// text and list-file lines are held, and printed in order as the files are
// done, so that they read as when each file is renumbered at its turn. Owns
// the batch, the held text and the directories' locks between calls.
#include "num/num.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "base/runwide.h"

namespace catalist {

int numleft = 0;
std::int16_t numbatch = 0;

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
        if (!t.valid || !S_ISREG(t.mode) || t.nlink != 1 || samefile(t, keptcopy) || samenode(t, list))
            return -1;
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

inline constexpr int BATCHFILES = 64;                    // files whose copies wait for one sync
inline constexpr unsigned long long BATCHBYTES = 8u << 20;  // bytes of copies that wait for one sync
inline constexpr std::size_t HELDTURNS = 4096;  // turns held while a copy waits
inline constexpr std::size_t HELDTEXT = 1u << 20;  // console text held while a copy waits
inline constexpr std::size_t NOMARK = static_cast<std::size_t>(-1);

constexpr const char* NOWRITE = " ...could not write HDR.$$$, file left unchanged";
constexpr const char* NOREAD = " ...could not read the file, file left unchanged";
constexpr const char* PARTLEFT = ", a partial copy is left in HDR.$$$";

// One file being renumbered: what the header check left, and once its copy is
// written, the unnamed copy that waits for the batch's sync.
struct numjob {
    std::string path, dir, temp, bak, shown;
    std::int16_t vol = 0, seq = 0;
    fileid checked;      // the file as the header check read it
    int file = -1;       // a second descriptor of the file, so that its identity stays fixed
    int srcclosed = 0;   // what closing the checked stream gave
    int copy = -1;       // the unnamed copy, written, not yet durable
    int lastclosed = 0;  // what closing the stream that was copied gave
};

void letgo(numjob& j) {
    dletgo(j.file);
    dletgo(j.copy);
}

// A file's turn in the run while the console is held: where its text and its
// list lines end in the held buffers, where num's part of its text begins,
// and its job (-1: none).
struct turn {
    std::size_t textend = 0, listend = 0, numfrom = NOMARK;
    int job = -1;
};

struct batchstate {
    std::array<numjob, BATCHFILES> jobs;
    int njobs = 0;
    unsigned long long bytes = 0;  // of the copies of jobs
    std::string dir;               // of the jobs
    bool holding = false;          // the console writes into text, list lines into list
    bool committing = false;
    std::FILE* real = nullptr;     // the console while it is held
    std::FILE* mem = nullptr;      // writes into text through sink
    textsink sink;
    std::string text, list;
    std::vector<turn> turns;
    std::size_t numfrom = NOMARK;  // of the turn going on
    int turnjob = -1;
};

batchstate batch;
dosout heldlist;  // writes the list lines of held turns into batch.list
dosout newcopy;   // the copy being written

// Points the console at the held text, and the list lines at the held list.
void hold() {
    if (batch.holding) return;
    if (batch.mem == nullptr) {
        batch.sink.to = &batch.text;
        batch.mem = opentext(batch.sink, 1 << 14);
        if (batch.mem == nullptr) return;  // then every file goes at its turn
    }
    batch.real = console;
    console = batch.mem;
    dsinkto(heldlist, &batch.list);
    batch.holding = true;
}

std::size_t heldtext() {
    std::fflush(batch.mem);
    return batch.text.size();
}

void unhold() {
    if (!batch.holding) return;
    std::fflush(batch.mem);
    console = batch.real;
    dsinkto(heldlist, nullptr);
    batch.holding = false;
}

// The numbering lock of a directory, taken at the run's first file there
// and kept until the driver is done with the directory, with what taking it
// gave (0 held, -1 another run holds it, DNOTSUP none to be had): every file
// of the directory gets the same answer, so two runs never take turns in it.
struct dirlock {
    fileid dir;
    int fd = -1;
    int locked = 0;
};

std::vector<dirlock> locks;
std::string lastdir;  // the directory looked up last, by its name in the run,
int lastlocked = 0;   // and its answer: most files share the one before's
bool haslast = false;

int lockfor(const std::string& dir) {
    if (haslast && dir == lastdir) return lastlocked;
    fileid id = dpathstat(dir.empty() ? "." : dir);
    if (!id.valid) return DNOTSUP;  // not there: its files cannot be opened either
    int locked = -2;
    for (const dirlock& l : locks)
        if (samenode(l.dir, id)) locked = l.locked;
    if (locked == -2) {
        dirlock l;
        l.dir = id;
        l.locked = dlockdir(dir, l.fd);
        locks.push_back(l);
        locked = l.locked;
    }
    lastdir = dir;
    lastlocked = locked;
    haslast = true;
    return locked;
}

void unlock(const fileid& id) {
    haslast = false;
    for (std::size_t i = 0; i < locks.size(); ++i) {
        if (!samenode(locks[i].dir, id)) continue;
        dunlockdir(locks[i].fd);
        locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

bool commit();

// Before a report ends the run: the files waiting are done and their text
// printed, as they would be before this file at their turns. False when a
// write of that text failed, which ends the run at that file instead.
bool settle() { return batch.committing || commit(); }

// The last steps: the backup as a second name, the rename of the complete,
// durable HDR.$$$ over the file, the directory sync (when syncdir; else
// unsynced says that a sync is owed), the backup's removal. True when nothing
// is left beside the file.
bool replace(numjob& j, bool syncdir, bool& unsynced) {
    if (!samefile(j.checked, dlstat(j.path))) {
        dropcopy(j.temp, CHANGED, NEWLEFT);
        return false;
    }
    // The backup is a second name of the file. Where the file system makes
    // no links it is not made: the copy is complete and synced, and the
    // rename replaces the file in one step all the same.
    int linked = dlink(j.path, j.bak);
    bool backup = linked == 0;
    trace("\nnum: rename source returns %d", backup ? 0 : -1);
    if (linked == -1) {
        dropcopy(j.temp, " ...could not make NUM.BAK, file left unchanged", NEWLEFT);
        return false;
    }
    int replaced = drename(j.temp, j.path);
    trace("\nnum: rename temp returns %d", replaced);
    if (replaced != 0) {
        bool tempgone = dunlink(j.temp) == 0;
        bool bakgone = !backup || dunlink(j.bak) == 0;
        say(" ...could not replace the file, left unchanged");
        if (!tempgone) say("%s", NEWLEFT);
        if (!bakgone) say(", NUM.BAK is a second name of the old file");
        return false;
    }
    bool synced = true;
    if (syncdir)
        synced = dsyncdir(j.dir) != -1;  // DNOTSUP: the rename is as durable as it gets
    unsynced = !syncdir;
    int dropped = backup ? dunlink(j.bak) : -1;
    trace("\nnum: unlink bak returns %d", dropped);
    if (!synced) say(" ...renumbered, but the directory could not be synced to disk");
    if (backup && dropped != 0) say(" ...renumbered, but NUM.BAK is left holding the old copy");
    return !backup || dropped == 0;
}

// A copy written the way of file systems that make no unnamed files: as
// HDR.$$$ from the start, synced on its own.
// Copies srcfile up to and including its first ':' into out, writes the new
// number, and skips the old one through its ';'. False when the old number
// does not end in ';' within SKIPMAX characters (or there is no ':').
bool putnumber(dosout& out, const numjob& j) {
    int c = dgetc(srcfile);
    for (; c >= 0; c = dgetc(srcfile)) {
        dputc(c, out);
        if (c == ':') break;
    }
    dprintf(out, "  ZEB%03d.%02d;", j.vol, j.seq);
    int skipped = 0;
    if (c >= 0) {  // without a ':' the old number counts as unterminated
        for (c = dgetc(srcfile); c != ';' && skipped < SKIPMAX; c = dgetc(srcfile)) ++skipped;
    }
    return c == ';' && skipped < SKIPMAX;
}

void oldway(numjob& j) {
    dosout& out = newcopy;
    if (dcreatnew(out, j.temp, j.checked.mode) != 0) {
        if (errno != EEXIST) {
            if (!settle()) return;
            fatal("Could not open HDR.$$$");
        }
        dclose(srcfile);  // made since the look above, by another program
        say(" ...HDR.$$$ already exists, file left unchanged");
        ++numleft;
        return;
    }
    dsameowner(out, j.checked);  // or, where that is refused, a copy without set-id bits
    trace("\nnum: fcreat newfile returns %d", NEWSTREAM);
    if (!putnumber(out, j)) {
        say("%s", srcfile.error ? NOREAD : " ...volume number must end in semicolon");
        trace("\nnum: fclose(newfile) returns %d", dclose(out));
        int gone = dunlink(j.temp);
        trace("\nnum: unlink(temp) returns %d", gone);
        trace("\nnum: fclose source returns %d", dclose(srcfile));
        if (gone != 0) say(" ...could not delete HDR.$$$, a partial copy is left in it");
        return;
    }
    std::array<char, LINEBUF> line;
    for (std::size_t n; (n = dgets(line.data(), line.size(), srcfile)) > 0;) dwrite(line.data(), n, out);
    dprintf(out, "\n%c", 0x1A);
    bool readbad = srcfile.error;  // a copy cut short by a read error must not replace the file
    int flushed = dsync(out);
    trace("\nnum: fflush newfile returns %d", flushed);
    int closed = dclose(out);
    trace("\nnum: fclose newfile returns %d", closed);
    trace("\nnum: last fclose source returns %d", dclose(srcfile));
    if (readbad || flushed != 0 || closed != 0) {
        dropcopy(j.temp, readbad ? NOREAD : NOWRITE, PARTLEFT);
        return;
    }
    bool unsynced = false;
    replace(j, true, unsynced);
}

// What num does at the file's turn, after closing the checked stream: the
// refusals, the leftovers, the copy. True when the copy is complete in
// j.copy, unnamed, and waits to be made durable; else the file is done with
// and its line says why.
bool prepare(numjob& j) {
    int locked = lockfor(j.dir);
    if (locked == -1) {
        say(" ...another run is numbering here, file left unchanged");
        ++numleft;
        return false;
    }
    // Refuse what a copy cannot replace without loss; leftovers of a run that
    // was killed go first where that is certain to lose nothing.
    if ((dexists(j.temp) || dexists(j.bak)) && (locked != 0 || recover(j.dir, j.temp, j.bak, j.checked) != 0)) {
        say(dexists(j.temp) ? " ...HDR.$$$ already exists, file left unchanged"
                            : " ...NUM.BAK already exists, file left unchanged");
        ++numleft;
        return false;
    }
    fileid now = dlstat(j.path);
    if (now.valid && S_ISLNK(now.mode)) {
        say(" ...file is a symbolic link, left unchanged");
        return false;
    }
    if (now.valid && now.nlink > 1) {
        say(" ...file has other hard links, left unchanged");
        return false;
    }
    if (dopen(srcfile, j.path) != 0) {
        // A file put in its place (a FIFO, a directory) or gone is not the
        // run's fault; a file that is still there and cannot be opened is.
        if (!samefile(j.checked, dlstat(j.path))) {
            say("%s", CHANGED);
            return false;
        }
        if (!settle()) return false;
        fatal("Could not open %s", j.shown.c_str());
    }
    trace("\nnum: fopen source returns %d", SRCSTREAM);
    if (!samefile(j.checked, dstat(srcfile))) {
        dclose(srcfile);
        say("%s", CHANGED);
        return false;
    }
    int made = dcreatunnamed(newcopy, j.dir, j.checked.mode);
    if (made == DNOTSUP) {
        oldway(j);
        return false;
    }
    if (made != 0) {
        int err = errno;
        dclose(srcfile);
        if (err != EEXIST) {
            if (!settle()) return false;
            fatal("Could not open HDR.$$$");
        }
        say(" ...HDR.$$$ already exists, file left unchanged");
        ++numleft;
        return false;
    }
    dsameowner(newcopy, j.checked);  // or, where that is refused, a copy without set-id bits

    if (!putnumber(newcopy, j)) {
        trace("\nnum: fcreat newfile returns %d", NEWSTREAM);
        // the number was cut off by a failed read, not by the file
        say("%s", srcfile.error ? NOREAD : " ...volume number must end in semicolon");
        trace("\nnum: fclose(newfile) returns %d", dclose(newcopy));
        trace("\nnum: unlink(temp) returns %d", 0);  // an unnamed copy goes with its descriptor
        trace("\nnum: fclose source returns %d", dclose(srcfile));
        return false;
    }
    std::array<char, LINEBUF> line;
    for (std::size_t n; (n = dgets(line.data(), line.size(), srcfile)) > 0;)
        dwrite(line.data(), n, newcopy);
    dprintf(newcopy, "\n%c", 0x1A);
    bool readbad = srcfile.error;  // a copy cut short by a read error must not replace the file
    int fd = readbad ? -1 : dkeep(newcopy);
    if (fd < 0) {
        trace("\nnum: fcreat newfile returns %d", NEWSTREAM);
        int flushed = dflush(newcopy);
        trace("\nnum: fflush newfile returns %d", flushed);
        int closed = dclose(newcopy);
        trace("\nnum: fclose newfile returns %d", closed);
        trace("\nnum: last fclose source returns %d", dclose(srcfile));
        say("%s", readbad ? NOREAD : NOWRITE);  // nothing is left: the copy had no name
        return false;
    }
    j.copy = fd;
    j.lastclosed = dclose(srcfile);
    return true;
}

// The rest of a file's renumbering once the batch's sync gave synced: its
// copy named HDR.$$$, then put in the file's place. True when nothing is left
// beside the file.
bool finish(numjob& j, int synced, bool syncdir, bool& unsynced) {
    if (synced == 0 && dnamefd(j.copy, j.temp) != 0) {
        int err = errno;
        dletgo(j.copy);
        if (err != EEXIST) fatal("Could not open HDR.$$$");
        say(" ...HDR.$$$ already exists, file left unchanged");  // made meanwhile by another program
        ++numleft;
        return false;
    }
    trace("\nnum: fcreat newfile returns %d", NEWSTREAM);
    trace("\nnum: fflush newfile returns %d", synced);
    int closed = dclosefd(j.copy);
    trace("\nnum: fclose newfile returns %d", closed);
    trace("\nnum: last fclose source returns %d", j.lastclosed);
    if (synced != 0) {
        say("%s", NOWRITE);  // the copy had no name yet: nothing is left
        return true;
    }
    if (closed != 0) {
        dropcopy(j.temp, NOWRITE, PARTLEFT);
        return false;
    }
    return replace(j, syncdir, unsynced);
}

// A file of the batch done again from its start, one at a time, because a
// file before it left HDR.$$$ or NUM.BAK beside it, which its turn would have
// found.
void redo(numjob& j) {
    dletgo(j.copy);
    trace("\nnum: close source returns %d", j.srcclosed);
    if (!prepare(j)) return;
    bool unsynced = false;
    finish(j, dsyncfds(&j.copy, 1), true, unsynced);
}

// Prints held text in pieces smaller than any console buffer, so that the
// console's buffer is written out at the same bytes as when the text was
// written at its turn, and a write that fails does so in the same turn.
void putheld(const char* text, std::size_t n) {
    constexpr std::size_t PIECE = 128;
    for (std::size_t at = 0; at < n; at += PIECE) sayraw(text + at, n - at < PIECE ? n - at : PIECE);
}

void dropjobs() {
    for (int i = 0; i < batch.njobs; ++i) letgo(batch.jobs[i]);
    batch.njobs = 0;
    batch.bytes = 0;
    batch.turns.clear();
    batch.text.clear();
    batch.list.clear();
    batch.numfrom = NOMARK;
    batch.turnjob = -1;
    batch.committing = false;
}

// Makes the copies waiting durable with one sync, then goes through the held
// turns in order: prints each one's text and list lines and finishes its
// file; then the text of the turn going on. False when a write of a turn's
// text or lines failed: that turn is the last, as the run ends after it; the
// files of the turns after it stay as they are.
bool commit() {
    if (batch.committing) return true;
    bool stopped = false;
    if (batch.holding || batch.njobs > 0) {
        batch.committing = true;
        try {
            unhold();
            std::array<int, BATCHFILES> fds;
            for (int i = 0; i < batch.njobs; ++i) fds[i] = batch.jobs[i].copy;
            int synced = dsyncfds(fds.data(), batch.njobs);
            std::size_t tpos = 0, lpos = 0;
            bool again = false, unsynced = false;
            for (const turn& t : batch.turns) {
                bool over = again && t.job >= 0;
                putheld(batch.text.data() + tpos, (over ? t.numfrom : t.textend) - tpos);
                if (t.job >= 0) {
                    numjob& j = batch.jobs[t.job];
                    if (over)
                        redo(j);
                    else if (!finish(j, synced, t.job == batch.njobs - 1, unsynced))
                        again = again || dexists(j.temp) || dexists(j.bak);
                    letgo(j);
                }
                dputraw(batch.list.data() + lpos, t.listend - lpos, listfile);
                tpos = t.textend;
                lpos = t.listend;
                if (consoleerr != 0 || (disopen(listfile) && listfile.error)) {
                    stopped = true;
                    break;
                }
            }
            // The last copy did not reach its rename: the renames before it
            // are made durable here.
            if (unsynced && dsyncdir(batch.dir) == -1 && !stopped)
                say(" ...renumbered, but the directory could not be synced to disk");
            if (!stopped) {
                putheld(batch.text.data() + tpos, batch.text.size() - tpos);
                dputraw(batch.list.data() + lpos, batch.list.size() - lpos, listfile);
            }
        } catch (...) {
            dropjobs();
            throw;
        }
        dropjobs();
    }
    return !stopped;
}

}  // namespace

// The states each file passes through, so that the file's name always holds
// its complete old or its complete new content:
//   the file (and its copy being written, without a name, until it is
//   durable); the file and the complete HDR.$$$; the file, NUM.BAK (a second
//   name of the old content) and HDR.$$$; the new file and NUM.BAK; the new
//   file.
// The files of a batch pass through the steps after the sync one after the
// other, in the run's order. Where the file system makes no unnamed files,
// HDR.$$$ is written under its name and synced on its own; where it makes no
// links (FAT), the NUM.BAK states are left out: the rename alone puts the
// complete, synced copy in the file's place. Every failure goes back to the
// file alone, or ends with the new file, and says on the console what was
// left where. The directory's numbering lock is held from the run's first
// file there until the driver is done with the directory, so that no other
// run works beside this one and a leftover seen under it is no live run's.
void num(const std::string& name, std::int16_t vol, std::int16_t seq, const std::string& path) {
    numjob j;
    j.path = path;
    j.dir = path.substr(0, path.size() - name.size());
    j.temp = j.dir + TEMPNAME;
    j.bak = j.dir + BAKNAME;
    j.shown = path;
    upcase(j.shown);
    j.vol = vol;
    j.seq = seq;
    j.checked = dstat(srcfile);
    j.file = dhold(srcfile);
    j.srcclosed = dclose(srcfile);
    try {
        if (batch.njobs > 0 && (j.dir != batch.dir || batch.njobs >= numbatch || batch.njobs >= BATCHFILES ||
                                batch.bytes >= BATCHBYTES)) {
            if (!commit()) {  // a write failed before this file: the run ends there
                letgo(j);
                return;
            }
        }
        bool batching = numbatch > 1 && !batch.committing;
        if (batching) hold();
        batching = batching && batch.holding;
        if (batch.holding) batch.numfrom = heldtext();
        trace("\nnum: close source returns %d", j.srcclosed);
        if (prepare(j)) {
            if (batching && batch.holding) {
                batch.bytes += j.checked.size;
                batch.turnjob = batch.njobs;
                batch.dir = j.dir;
                batch.jobs[batch.njobs++] = std::move(j);
                return;
            }
            bool unsynced = false;
            finish(j, dsyncfds(&j.copy, 1), true, unsynced);
        }
    } catch (...) {
        letgo(j);
        throw;
    }
    letgo(j);
}

dosout& numlist() { return batch.holding ? heldlist : listfile; }

void numturn() {
    if (!batch.holding) return;
    turn t;
    t.textend = heldtext();
    dsinkto(heldlist, &batch.list);
    t.listend = batch.list.size();
    t.numfrom = batch.numfrom;
    t.job = batch.turnjob;
    batch.turns.push_back(t);
    batch.numfrom = NOMARK;
    batch.turnjob = -1;
    // A write that failed before the console was held ends the run after
    // this turn: its file is done first, as at its turn.
    bool failed = consoleerr != 0 || (disopen(listfile) && listfile.error);
    if (batch.njobs == 0 || failed || batch.turns.size() >= HELDTURNS || batch.text.size() >= HELDTEXT)
        commit();
}

bool numcommit() { return commit(); }

void numenter(const std::string& dir) { lockfor(dir); }

bool numleave(const std::string& dir) {
    fileid id = dpathstat(dir.empty() ? "." : dir);
    bool done = true;
    if (batch.njobs > 0 && samenode(id, dpathstat(batch.dir.empty() ? "." : batch.dir))) done = commit();
    unlock(id);
    return done;
}

void numunlockall() {
    for (dirlock& l : locks) dunlockdir(l.fd);
    locks.clear();
    haslast = false;
}

bool numbefore(const std::string& path) {
    if (batch.njobs == 0) return true;
    fileid id = dpathstat(path);
    for (int i = 0; i < batch.njobs && id.valid; ++i)
        if (samenode(id, batch.jobs[i].checked)) return commit();
    return true;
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
