// Numbering: writes a copy of the file with the new catalog number as HDR.$$$
// beside it, then puts the copy in the file's place. Owns nothing between calls.
#include "num/num.h"

#include <sys/stat.h>

#include "base/runwide.h"

namespace catalist {

namespace {

inline constexpr int SKIPMAX = 200;           // characters of an old number that are too many
inline constexpr std::size_t LINEBUF = 512;   // the rest of the file is copied through this
inline constexpr int SRCSTREAM = 1;           // what the traces show for an opened stream
inline constexpr int NEWSTREAM = 2;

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

constexpr const char* NEWLEFT = ", the new copy is in HDR.$$$";

}  // namespace

// The states the files pass through, one at a time, so that the file's name
// always holds its complete old or its complete new content:
//   the file; the file and HDR.$$$ being written; the file and the complete
//   HDR.$$$; the file, NUM.BAK (a second name of the old content) and
//   HDR.$$$; the new file and NUM.BAK; the new file.
// Every failure goes back to the file alone, or ends with the new file,
// and says on the console what was left where.
void num(const std::string& name, std::int16_t vol, std::int16_t seq, const std::string& path) {
    std::string dir = path.substr(0, path.size() - name.size());
    std::string temp = dir + TEMPNAME, bak = dir + BAKNAME;
    std::string shown = path;
    upcase(shown);
    fileid checked = dstat(srcfile);  // the file as the header check read it

    trace("\nnum: close source returns %d", dclose(srcfile));

    // Refuse what a copy cannot replace without loss.
    if (dexists(temp)) {
        say(" ...HDR.$$$ already exists, file left unchanged");
        return;
    }
    if (dexists(bak)) {
        say(" ...NUM.BAK already exists, file left unchanged");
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

    if (dopen(srcfile, path) != 0) fatal("Could not open %s", shown.c_str());
    trace("\nnum: fopen source returns %d", SRCSTREAM);
    if (!samefile(checked, dstat(srcfile))) {
        dclose(srcfile);
        say(" ...file changed since it was checked, left unchanged");
        return;
    }

    dosout newfile;
    if (dcreatnew(newfile, temp, checked.mode) != 0) fatal("Could not open HDR.$$$");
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
        dropcopy(temp, " ...file changed since it was checked, left unchanged", NEWLEFT);
        return;
    }

    // The backup is a second name of the file, so the name never goes missing.
    int linked = dlink(path, bak);
    trace("\nnum: rename source returns %d", linked);
    if (linked != 0) {
        dropcopy(temp, " ...could not make NUM.BAK, file left unchanged", NEWLEFT);
        return;
    }
    int replaced = drename(temp, path);
    trace("\nnum: rename temp returns %d", replaced);
    if (replaced != 0) {
        bool tempgone = dunlink(temp) == 0;
        bool bakgone = dunlink(bak) == 0;
        say(" ...could not replace the file, left unchanged");
        if (!tempgone) say("%s", NEWLEFT);
        if (!bakgone) say(", NUM.BAK is a second name of the old file");
        return;
    }
    bool synced = dsyncdir(dir) == 0;
    int dropped = dunlink(bak);
    trace("\nnum: unlink bak returns %d", dropped);
    if (!synced) say(" ...renumbered, but the directory could not be synced to disk");
    if (dropped != 0) say(" ...renumbered, but NUM.BAK is left holding the old copy");
}

}  // namespace catalist
