// Numbering: the batch of copies that wait for one sync, and the run's three
// moments (num.h). Unnamed copies (copy.cc) of up to BATCHFILES
// files of one directory are made durable together, then named and put in
// place in the run's order, the held console text (held.cc) printed with
// them. Owns the batch, numleft and numbatch.
#include <array>
#include <string>
#include <utility>

#include "base/runwide.h"
#include "num/numint.h"

namespace catalist {

int numleft = 0;
std::int16_t numbatch = 0;

namespace {

inline constexpr int BATCHFILES = 64;                       // files whose copies wait for one sync
inline constexpr unsigned long long BATCHBYTES = 8u << 20;  // bytes of copies that wait for one sync

struct batchstate {
    std::array<numjob, BATCHFILES> jobs;
    int njobs = 0;
    unsigned long long bytes = 0;  // of the copies of jobs
    std::string dir;               // of the jobs
    bool committing = false;
    int turnjob = -1;  // the job of the turn going on
};

batchstate batch;

std::int16_t runvol = 0;  // numstart's volume
std::size_t passed = 0;   // specifications before it are done with, their directories let go

bool writefailed() { return consoleerr != 0 || (disopen(listfile) && listfile.error); }

// Lets go the directories of the specifications before spec that are the
// last to name theirs. False as numleave.
bool leavebefore(std::size_t spec) {
    for (; passed < spec; ++passed) {
        const std::string* dir = lastdirof(passed);
        if (dir != nullptr && !numleave(*dir)) {
            ++passed;
            return false;
        }
    }
    return true;
}

bool commit();

// Before a report ends the run: the files waiting are done and their text
// printed, as they would be before this file at their turns. False when a
// write of that text failed, which ends the run at that file instead.
bool settle() { return batch.committing || commit(); }

// prepare, and the report that ends the run when the file cannot be opened
// again or its copy not be created. True when the copy waits in j.copy.
bool begin(numjob& j) {
    int r = prepare(j);
    if ((r == NOSOURCE || r == NOTEMP) && settle()) {
        if (r == NOSOURCE) fatal("Could not open %s", j.shown.c_str());
        fatal("Could not open HDR.$$$");
    }
    return r == COPIED;
}

// A file renumbered at once: its copy made durable on its own, then put in
// its place.
void alone(numjob& j) {
    bool unsynced = false;
    finish(j, dsyncfds(&j.copy, 1), true, unsynced);
}

// A file of the batch done again from its start, one at a time, because a
// file before it left HDR.$$$ or NUM.BAK beside it, which its turn would have
// found.
void redo(numjob& j) {
    dletgo(j.copy);
    trace("\nnum: close source returns %d", j.srcclosed);
    if (begin(j)) alone(j);
}

void dropjobs() {
    for (int i = 0; i < batch.njobs; ++i) letgo(batch.jobs[i]);
    batch.njobs = 0;
    batch.bytes = 0;
    dropheld();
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
    if (isheld() || batch.njobs > 0) {
        batch.committing = true;
        try {
            unhold();
            std::array<int, BATCHFILES> fds;
            for (int i = 0; i < batch.njobs; ++i) fds[i] = batch.jobs[i].copy;
            int synced = dsyncfds(fds.data(), batch.njobs);
            std::size_t tpos = 0, lpos = 0;
            bool again = false, unsynced = false;
            for (const heldturn& t : heldturns()) {
                bool over = again && t.job >= 0;
                putheldtext(tpos, over ? t.numfrom : t.textend);
                if (t.job >= 0) {
                    numjob& j = batch.jobs[t.job];
                    if (over)
                        redo(j);
                    else if (!finish(j, synced, t.job == batch.njobs - 1, unsynced))
                        again = again || dexists(j.temp) || dexists(j.bak);
                    letgo(j);
                }
                putheldlist(lpos, t.listend);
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
                putheldtext(tpos, heldtextsize());
                putheldlist(lpos, heldlistsize());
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
// left where. The directory's numbering lock (lock.cc) is held from the run's
// first file there until the driver is done with the directory.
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
        if (batch.njobs > 0 &&
            (j.dir != batch.dir || batch.njobs >= numbatch || batch.njobs >= BATCHFILES || batch.bytes >= BATCHBYTES)) {
            if (!commit()) {  // a write failed before this file: the run ends there
                letgo(j);
                return;
            }
        }
        bool batching = numbatch > 1 && !batch.committing;
        if (batching) hold();
        batching = batching && isheld();
        if (isheld()) marknum();
        trace("\nnum: close source returns %d", j.srcclosed);
        if (begin(j)) {
            if (batching && isheld()) {
                batch.bytes += j.checked.size;
                batch.turnjob = batch.njobs;
                batch.dir = j.dir;
                batch.jobs[batch.njobs++] = std::move(j);
                return;
            }
            alone(j);
        }
    } catch (...) {
        letgo(j);
        throw;
    }
    letgo(j);
}

void numturn() {
    if (!isheld()) return;
    endturn(batch.turnjob);
    batch.turnjob = -1;
    // A write that failed before the console was held ends the run after
    // this turn: its file is done first, as at its turn.
    if (batch.njobs == 0 || writefailed() || heldfull()) commit();
}

bool numcommit() { return commit(); }

bool numleave(const std::string& dir) {
    fileid id = dpathstat(dir.empty() ? "." : dir);
    bool done = true;
    if (batch.njobs > 0 && samenode(id, dpathstat(batch.dir.empty() ? "." : batch.dir))) done = commit();
    droplock(id);
    return done;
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

void numstart(const std::vector<std::string>& specs, std::int16_t vol) {
    if (numbatch == 0) numbatch = NUMBATCH;
    runvol = vol;
    passed = 0;
    notespecs(specs);
}

void numfile(std::size_t spec, bool last, const std::string& path, const std::string& name, numwork work) {
    if (!leavebefore(spec)) return;  // a write failed before this file
    numenter(path.substr(0, path.size() - name.size()));
    if (!numbefore(path)) return;
    std::int16_t seq = 0;
    if (work(path, name, numlist(), seq)) num(name, runvol, seq, path);
    numturn();  // renumbered copies may wait, and the text with them
    if (last && !writefailed()) leavebefore(spec + 1);
}

int numend(bool report) {
    if (!report) {
        numcommit();  // the copies still waiting, and the text held with them
        if (writefailed()) return -1;
    }
    numunlockall();
    return report ? 0 : numfinish();
}

}  // namespace catalist
