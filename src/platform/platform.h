// The platform layer: DOS text streams over POSIX files, the directory search,
// and the file operations that numbering needs. Everything that reads a source
// file or writes the list file goes through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct stat;

namespace catalist {

inline constexpr int NOBACK = -2;  // the push-back slot is empty
inline constexpr std::size_t DOSBUF = 65536;
// The first read of a file asks for this much: a header fits, and the rest of
// a big file is not copied in when only its header is read.
inline constexpr std::size_t FIRSTREAD = 4096;

// A file read by the DOS text convention: CR LF reads as LF, a lone CR stays,
// a CR right before the end of the data is lost, 0x1A ends the data for good.
struct dosin {
    int fd = -1;
    int back = NOBACK;     // the one push-back slot, above the CR LF conversion
    bool ended = false;    // after 0x1A or the real end, every read gives -1
    bool rawend = false;   // the file itself has no more bytes after the buffer
    bool error = false;    // a read failed: the data ended early, not at the file's end
    std::size_t pos = 0;   // next byte in buf
    std::size_t len = 0;   // bytes valid in buf
    long long bufoff = 0;  // file offset of buf[0]
    std::array<unsigned char, DOSBUF> buf;
    dosin() = default;
    dosin(const dosin&) = delete;
    dosin& operator=(const dosin&) = delete;
    ~dosin();
};

// Opens path for reading; 0, or -1 when it cannot be opened or is not a
// regular file. The open never blocks: a FIFO or a device put in a file's
// place is refused, not waited on. A stream still open is closed first.
int dopen(dosin& s, const std::string& path);
// Opens a stream over a copy of the n bytes at bytes, read as a file of
// them would be (an editor's buffer checked without saving it); 0, or -1
// when the copy cannot be made. A stream still open is closed first.
int dopenbytes(dosin& s, const char* bytes, std::size_t n);
// dopen for a file that the directory listing has just said is a regular
// file (not a link), in three system calls for the whole file when its
// header lies in its first block: the open, the first read, the close. The
// listing is not trusted further than it must be: the open follows no link
// (an entry made a link since is opened as dopen opens it), and the first
// read is a read at offset 0, which a FIFO, a socket or a terminal refuses
// (so one is never read, and, opened without blocking, never waited on), as
// does a directory. A device can be put in a file's place only with the
// privilege to make device nodes. 0 or -1, as dopen; the first block is read.
int dopenlisted(dosin& s, const std::string& path);
bool disopen(const dosin& s);
int dgetcslow(dosin& s);  // dgetc for all but a plain byte in the buffer
// 0..255, or -1 at the end of the data. A byte that needs no conversion is
// taken from the buffer here; everything else goes to dgetcslow.
inline int dgetc(dosin& s) {
    if (s.back == NOBACK && !s.ended && s.pos < s.len) {
        int c = s.buf[s.pos];
        if (c != '\r' && c != 0x1A) {
            ++s.pos;
            return c;
        }
    }
    return dgetcslow(s);
}
// Bulk reading: the bytes ahead in the buffer that dgetc gives as they stand
// once nothing is pushed back and the data have not ended; up to the end of
// what is buffered, CR and 0x1A included: a reader takes only bytes that are
// neither and then dskips them, which reads them as dgetc would one by one.
inline const unsigned char* dpeek(const dosin& s, std::size_t& avail) {
    avail = (s.back == NOBACK && !s.ended) ? s.len - s.pos : 0;
    return s.buf.data() + s.pos;
}
inline void dskip(dosin& s, std::size_t k) { s.pos += k; }
inline void dungetc(int c, dosin& s) {  // the next dgetc gives c again; -1 is ignored
    if (c >= 0) s.back = c & 0xFF;
}
// Reads a line, LF included, into buf (at most size-1 characters and a NUL);
// returns the number of characters stored, 0 at the end of the data.
std::size_t dgets(char* buf, std::size_t size, dosin& s);
int drewind(dosin& s);  // back to the start of the file; 0 or -1
// The offset in the file of the first byte that reads have not given yet: the
// buffer's offset plus the position in it, a pushed-back character counted as
// unread (one byte back: where a pushed-back LF was read from CR LF, that is
// the LF). After the end of the data, the offset just past the last byte read.
long long dtell(const dosin& s);
int dclose(dosin& s);  // 0 or -1; closing twice is harmless
// What the system says of a file: its identity, links, size, time, mode, owner.
struct fileid {
    unsigned long long dev = 0, ino = 0, nlink = 0, size = 0;
    long long mtimesec = 0, mtimensec = 0;
    long long ctimesec = 0, ctimensec = 0;  // the last change of contents or attributes
    unsigned mode = 0, uid = 0, gid = 0;
    bool valid = false;
};
fileid dstat(const dosin& s);
fileid statid(const struct stat& st);             // what a stat call filled in, as a fileid
bool samenode(const fileid& a, const fileid& b);  // the same file: device and inode
// A second descriptor of the open file, or -1. While it is held the system
// keeps the file's identity, even where inode numbers are made up on each
// lookup (FAT). dletgo closes it and sets it to -1.
int dhold(const dosin& s);
void dletgo(int& held);

// A file's bytes as they are on disk, without any conversion; opened like
// dopen (regular files only, never blocking).
struct rawin {
    int fd = -1;
    std::size_t pos = 0, len = 0;
    std::array<unsigned char, 8192> buf;
    rawin() = default;
    rawin(const rawin&) = delete;
    rawin& operator=(const rawin&) = delete;
    ~rawin();
};
int ropen(rawin& s, const std::string& path);  // 0 or -1
int rgetc(rawin& s);                           // 0..255, or -1 at the end or on an error

// A file written by the DOS text convention: every LF goes to disk as CR LF.
// A write error is remembered, and the close then reports -1.
struct dosout {
    int fd = -1;
    bool error = false;
    int err = 0;                  // the system's reason (errno) for the first error; 0 while none
    std::string* sink = nullptr;  // when set, what is written goes here, not to a file
    std::size_t len = 0;
    std::array<char, DOSBUF> buf;
    dosout() = default;
    dosout(const dosout&) = delete;
    dosout& operator=(const dosout&) = delete;
    ~dosout();  // closes the descriptor; what is still buffered is lost
};

// Creates or empties path for writing; 0 or -1.
int dcreat(dosout& s, const std::string& path);
// dcreat for a file that one process at a time may write: a regular file is
// locked (its own flock, which ends when s is closed or the process ends,
// however it ends) before it is emptied, so a file that another process
// holds is left as it was. The lock is the file's, whatever the path that
// names it. A file that is not regular (a device, a FIFO) is neither locked
// nor emptied, as dcreat leaves it; on a file system that has no such locks
// the file is written without one. 0, or -1 with errno saying why
// (EWOULDBLOCK: another process holds the file).
int dcreatlock(dosout& s, const std::string& path);
// Creates path for writing only when no file of that name exists, never
// following a symbolic link; mode gives the permission bits. 0, or -1 with
// errno saying why (EEXIST: the name is taken).
int dcreatnew(dosout& s, const std::string& path, unsigned mode);
// Gives the file being written the owner and group of like; where that is not
// allowed, the set-user-ID and set-group-ID bits are dropped instead, so that
// a copy never runs with another user's rights. 0, or -1 when they differ.
int dsameowner(dosout& s, const fileid& like);
fileid dstat(const dosout& s);
bool disopen(const dosout& s);
void dputc(int c, dosout& s);
void dputs(const char* text, dosout& s);
void dwrite(const char* text, std::size_t n, dosout& s);
// Puts bytes as they stand, without turning LF into CR LF: bytes that another
// stream already wrote by the DOS convention into its sink.
void dputraw(const char* bytes, std::size_t n, dosout& s);
// Makes s write into sink (nullptr: back to nothing), after writing out what
// it buffered for the sink before. A stream with a sink takes writes
// without a file.
void dsinkto(dosout& s, std::string* sink);
[[gnu::format(printf, 2, 3)]] void dprintf(dosout& s, const char* fmt, ...);
int dflush(dosout& s);  // writes the buffer out; 0, or -1 after any write error
int dsync(dosout& s);   // dflush, then makes the contents durable; 0 or -1
int dclose(dosout& s);  // writes the buffer out and closes; 0, or -1 after any error
                        // (err keeps the reason after a failed close too)

// Unnamed copies: a file made in a directory without a name, written through
// a dosout, made durable together with others and named only then.
// Creates one in dir ("" the current directory) with the permission bits of
// mode; 0, -1 with errno, DNOTSUP where the file system or the system cannot
// make one or name it later. Counted as a create.
int dcreatunnamed(dosout& s, const std::string& dir, unsigned mode);
// Writes out what s buffers and takes its descriptor out of it: the
// descriptor, or -1 after a write error (s then stays open, for dclose).
int dkeep(dosout& s);
// Makes the contents of the n files durable; 0 or -1. One counted fsync:
// for more than one, the file system's sync.
int dsyncfds(const int* fds, int n);
// Gives the unnamed file fd the name to; 0, or -1 with errno (EEXIST: the
// name is taken). Counted as a link.
int dnamefd(int fd, const std::string& to);
// Closes a descriptor taken out by dkeep and sets it to -1; 0 or -1. Counted.
int dclosefd(int& fd);

// What an operation gives where the file system cannot do it at all (FAT has
// no hard links; some systems cannot sync a directory), as against -1 for a
// failure.
inline constexpr int DNOTSUP = 1;

// File operations by path: 0 or -1.
int drename(const std::string& from, const std::string& to);
// A second name; -1 when `to` exists or the link fails, DNOTSUP when the file
// system makes no links (EPERM, ENOTSUP, EOPNOTSUPP, ENOSYS).
int dlink(const std::string& from, const std::string& to);
int dunlink(const std::string& path);
// Makes the directory's entries durable; DNOTSUP where a directory cannot be
// synced (EINVAL, ENOTSUP, ENOSYS).
int dsyncdir(const std::string& dir);
// Takes the numbering lock of a directory (the directory's own flock, which
// ends with the process however it ends): 0 with held set, -1 when another
// process holds it, DNOTSUP when the file system has no such locks.
int dlockdir(const std::string& dir, int& held);
void dunlockdir(int& held);             // closes held, which lets the lock go; sets it to -1
bool dexists(const std::string& path);  // any entry of that name, links included
// Status of path without following a final symbolic link; valid false when
// there is none.
fileid dlstat(const std::string& path);

// Fault injection for tests: when faultat is k > 0, the k-th counted file
// operation from the last faultreset() fails as if the system refused it,
// with errno faulterr (EIO unless a test sets it; faultreset sets it back).
// Counted: open, create, each block read and block write, fsync, close, link,
// rename, unlink, directory sync.
extern int faultat;
extern int faultcount;
extern int faulterr;
void faultreset(int k);
bool faulthit();  // counts one operation; true when it is to fail
// When set, dsync and dsyncfds write out what is buffered but make nothing
// durable, and report success, as a disk that acknowledges a sync it never
// made: for tests that show what the sync keeps.
extern bool faultnosync;
// When set, dcreatunnamed gives DNOTSUP, as on a file system that makes no
// file without a name: for tests of the way copies are written there.
extern bool faultnounnamed;

// Recording for tests: while fsrecord points at a list, each operation that
// decides what a power cut leaves on disk is appended to it once it has
// succeeded, by kind:
//   'c' path created or emptied, open as fd    'u' unnamed file in dir path, as fd
//   'w' bytes written at the end of fd         'f' fd's contents made durable
//   'F' the whole file system made durable     'd' directory path's entries made durable
//   'l' a second name to of path               'n' the unnamed fd named to
//   'r' path renamed to to                     'x' path deleted
struct fsop {
    char kind = 0;
    int fd = -1;
    std::string path, to, bytes;
};
extern std::vector<fsop>* fsrecord;
void fsnote(char kind, int fd, const std::string& path, const std::string& to = std::string(),
            const char* bytes = nullptr, std::size_t n = 0);

// Directory search. Returns the names in the directory part of spec whose name
// matches the name pattern (case-insensitive, * and ?, the DOS rule for names
// without a dot): regular files only (links to them included), hidden names
// left out, sorted by their bytes. Each directory is read once per run.
std::vector<std::string> dirsearch(const std::string& spec);
// The same names without a string each: where they stand in the directory as
// it was read, which stays until dirforget (a run reads each directory once).
// A place holds the piece of the directory's names in its high bits and the
// offset in that piece in its low NAMEPIECEBITS.
inline constexpr unsigned NAMEPIECEBITS = 16;
struct namelist {
    const std::vector<std::unique_ptr<char[]>>* pieces = nullptr;
    std::vector<std::uint32_t> own;     // the places, unless every name of the directory matched
    const std::uint32_t* at = nullptr;  // the places in byte order: own's, or the directory's
    std::size_t count = 0;
    namelist() = default;
    namelist(namelist&&) = default;  // at stays valid: a moved vector keeps its elements
    namelist& operator=(namelist&&) = default;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const char* operator[](std::size_t i) const {
        return (*pieces)[at[i] >> NAMEPIECEBITS].get() + (at[i] & ((1u << NAMEPIECEBITS) - 1));
    }
    // Whether the directory listed the i-th name as a regular file itself,
    // not a link or an entry of unknown type (the flag byte before a name).
    bool listedregular(std::size_t i) const {
        return ((*this)[i][-static_cast<std::ptrdiff_t>(NAMEHEAD)] & NAMEPLAIN) != 0;
    }
    static constexpr std::size_t NAMEHEAD = 5;  // bytes of a record before its name
    static constexpr char NAMEPLAIN = 4;        // flag: listed as a regular file
};
namelist dirfind(const std::string& spec);
// Whether one of the files that spec matches is the file id, links followed.
bool dirsearchhas(const std::string& spec, const fileid& id);
// The file at path, links followed; valid false when there is none.
fileid dpathstat(const std::string& path);
// Whether name matches pattern as the directory search does.
bool dosmatch(const char* pattern, const char* name);
void dirforget();  // drops what was read of directories (tests)

// Puts /dev/null on each of the descriptors 0, 1 and 2 that is closed, the
// way a long-lived Unix tool starts, so that no file opened later takes one
// of them and receives console text. It is opened against the grain (for
// writing on 0, for reading on 1 and 2): a write to the console then fails
// as on a full disk, and the run ends with its report. 0, or -1 when a
// closed one could not be covered; call it before anything is opened.
int dguardstd();

// Gives the calling thread a descriptor table of its own, where the system
// has them (Linux: unshare(CLONE_FILES)), and closes in it the descriptors it
// inherited from the process, above the standard three: a worker that opens
// and closes a file a time then takes no lock that the other threads take,
// and holds no copy of what the driver opened (the list file stays the
// driver's alone). Memory stays shared. 0, or -1 where the thread keeps the
// process's table (nothing changed).
int downtable();

// Upper-cases the ASCII letters of text in place.
void upcase(std::string& text);
void upcase(char* text);

}  // namespace catalist
