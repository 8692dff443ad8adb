// Numbering: the copy of one file with its new catalog number, by one writer
// whether the copy is unnamed (named HDR.$$$ once durable) or HDR.$$$ from the
// start, and the replace through NUM.BAK that puts it in the file's place.
// Owns the stream of the copy being written; used by the batch (num.cc).
#include <sys/stat.h>
#include <array>
#include <cerrno>
#include <string>

#include "base/runwide.h"
#include "list/format.h"
#include "num/numint.h"

namespace catalist {

namespace {

inline constexpr std::size_t LINEBUF = 512;  // the rest of the file is copied through this
inline constexpr int SRCSTREAM = 1;          // what the traces show for an opened stream
inline constexpr int NEWSTREAM = 2;

constexpr const char* NEWLEFT = ", the new copy is in HDR.$$$";
constexpr const char* CHANGED = " ...file changed since it was checked, left unchanged";
constexpr const char* NOWRITE = " ...could not write HDR.$$$, file left unchanged";
constexpr const char* NOREAD = " ...could not read the file, file left unchanged";
constexpr const char* PARTLEFT = ", a partial copy is left in HDR.$$$";

dosout newcopy;  // the copy being written

// Gives up the new copy: removes HDR.$$$, then says why the file was left and,
// when the copy could not be removed, what stays in HDR.$$$.
void dropcopy(const std::string& temp, const char* why, const char* left) {
    bool gone = dunlink(temp) == 0;
    say("%s", why);
    if (!gone) say("%s", left);
}

// Copies srcfile up to and including its first ':' into out, writes the new
// number, and skips the old one through its ';'. False when the old number
// does not end in ';' within SKIPMAX characters (or there is no ':').
bool putnumber(dosout& out, const numjob& j) {
    int c = dgetc(srcfile);
    for (; c >= 0; c = dgetc(srcfile)) {
        dputc(c, out);
        if (c == ':') break;
    }
    dprintf(out, "  %s;", catnotext(j.vol, j.seq).data());
    int skipped = 0;
    if (c >= 0) {  // without a ':' the old number counts as unterminated
        for (c = dgetc(srcfile); c != ';' && skipped < SKIPMAX; c = dgetc(srcfile)) ++skipped;
    }
    return c == ';' && skipped < SKIPMAX;
}

// The one copy writer: srcfile, open at its start, into out, created as
// HDR.$$$ when named, else unnamed. True when the copy is written to its end,
// out and srcfile still open (srcfile.error then says that a failed read cut
// the copy short). False when the old number is refused or could not be
// read: that is said on the line, out and srcfile are closed, a named copy is
// removed, and the traces of giving it up are written.
bool writecopy(dosout& out, const numjob& j, bool named) {
    if (!putnumber(out, j)) {
        trace("\nnum: fcreat newfile returns %d", NEWSTREAM);
        // the number was cut off by a failed read, not by the file
        say("%s", srcfile.error ? NOREAD : " ...volume number must end in semicolon");
        trace("\nnum: fclose(newfile) returns %d", dclose(out));
        int gone = named ? dunlink(j.temp) : 0;  // an unnamed copy goes with its descriptor
        trace("\nnum: unlink(temp) returns %d", gone);
        trace("\nnum: fclose source returns %d", dclose(srcfile));
        if (gone != 0) say(" ...could not delete HDR.$$$, a partial copy is left in it");
        return false;
    }
    std::array<char, LINEBUF> line;
    for (std::size_t n; (n = dgets(line.data(), line.size(), srcfile)) > 0;) dwrite(line.data(), n, out);
    dprintf(out, "\n%c", 0x1A);
    return true;
}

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
    if (syncdir) synced = dsyncdir(j.dir) != -1;  // DNOTSUP: the rename is as durable as it gets
    unsynced = !syncdir;
    int dropped = backup ? dunlink(j.bak) : -1;
    trace("\nnum: unlink bak returns %d", dropped);
    if (!synced) say(" ...renumbered, but the directory could not be synced to disk");
    if (backup && dropped != 0) say(" ...renumbered, but NUM.BAK is left holding the old copy");
    return !backup || dropped == 0;
}

// The whole renumbering the way of file systems that make no unnamed files:
// the copy written as HDR.$$$ from the start, synced on its own, and put in
// the file's place. DONE, or NOTEMP with srcfile still open.
int namedcopy(numjob& j) {
    dosout& out = newcopy;
    if (dcreatnew(out, j.temp, j.checked.mode) != 0) {
        if (errno != EEXIST) return NOTEMP;
        dclose(srcfile);  // made since the look above, by another program
        say(" ...HDR.$$$ already exists, file left unchanged");
        ++numleft;
        return DONE;
    }
    dsameowner(out, j.checked);  // or, where that is refused, a copy without set-id bits
    if (!writecopy(out, j, true)) return DONE;
    trace("\nnum: fcreat newfile returns %d", NEWSTREAM);
    bool readbad = srcfile.error;  // a copy cut short by a read error must not replace the file
    int flushed = dsync(out);
    trace("\nnum: fflush newfile returns %d", flushed);
    int closed = dclose(out);
    trace("\nnum: fclose newfile returns %d", closed);
    trace("\nnum: last fclose source returns %d", dclose(srcfile));
    if (readbad || flushed != 0 || closed != 0) {
        dropcopy(j.temp, readbad ? NOREAD : NOWRITE, PARTLEFT);
        return DONE;
    }
    bool unsynced = false;
    replace(j, true, unsynced);
    return DONE;
}

}  // namespace

void letgo(numjob& j) {
    dletgo(j.file);
    dletgo(j.copy);
}

int prepare(numjob& j) {
    int locked = lockfor(j.dir);
    if (locked == -1) {
        say(" ...another run is numbering here, file left unchanged");
        ++numleft;
        return DONE;
    }
    // Refuse what a copy cannot replace without loss; leftovers of a run that
    // was killed go first where that is certain to lose nothing.
    if ((dexists(j.temp) || dexists(j.bak)) && (locked != 0 || recover(j.dir, j.temp, j.bak, j.checked) != 0)) {
        say(dexists(j.temp) ? " ...HDR.$$$ already exists, file left unchanged"
                            : " ...NUM.BAK already exists, file left unchanged");
        ++numleft;
        return DONE;
    }
    fileid now = dlstat(j.path);
    if (now.valid && S_ISLNK(now.mode)) {
        say(" ...file is a symbolic link, left unchanged");
        return DONE;
    }
    if (now.valid && now.nlink > 1) {
        say(" ...file has other hard links, left unchanged");
        return DONE;
    }
    if (dopen(srcfile, j.path) != 0) {
        // A file put in its place (a FIFO, a directory) or gone is not the
        // run's fault; a file that is still there and cannot be opened is.
        if (!samefile(j.checked, dlstat(j.path))) {
            say("%s", CHANGED);
            return DONE;
        }
        return NOSOURCE;
    }
    trace("\nnum: fopen source returns %d", SRCSTREAM);
    if (!samefile(j.checked, dstat(srcfile))) {
        dclose(srcfile);
        say("%s", CHANGED);
        return DONE;
    }
    int made = dcreatunnamed(newcopy, j.dir, j.checked.mode);
    if (made == DNOTSUP) return namedcopy(j);
    if (made != 0) {
        int err = errno;
        dclose(srcfile);
        if (err != EEXIST) return NOTEMP;
        say(" ...HDR.$$$ already exists, file left unchanged");
        ++numleft;
        return DONE;
    }
    dsameowner(newcopy, j.checked);  // or, where that is refused, a copy without set-id bits
    if (!writecopy(newcopy, j, false)) return DONE;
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
        return DONE;
    }
    j.copy = fd;
    j.lastclosed = dclose(srcfile);
    return COPIED;
}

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

}  // namespace catalist
