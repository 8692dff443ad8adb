// Test support for the unit tests and the fuzz target: scratch files and
// directories, whole-file reads and writes, the console capture, source files
// from bytes, a temporary list file, and the reset of the run-wide globals.
#include "support/testsrc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "check/check.h"
#include "lex/lex.h"
#include "num/numint.h"
#include "run/run.h"

namespace catalist {

namespace {

// The name comes from mkstemp, which overwrites the six X's of t in place and creates the file
// empty, so the name is already taken when the caller gets it. The descriptor is closed at once
// because callers open the file again by name.
std::string tempname(const char* stem) {
    std::string t = tempbase() + "/" + stem + "XXXXXX";
    int fd = ::mkstemp(t.data());
    if (fd >= 0) ::close(fd);
    return t;
}

// Removes path and, for a directory, everything below it; links are not followed.
void removeall(const std::string& path) {
    struct stat st;
    // lstat judges a symbolic link itself, so a link to a directory goes to the unlink branch and
    // its target is left alone.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);  // a test may have taken the rights away
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                // Following "." would recurse into the same directory again, and ".." would climb
                // out of the tree being removed.
                if (n != "." && n != "..") removeall(path + "/" + n);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A scratch file that stays for the whole process, removed as it ends.
struct processfile {
    std::string path;
    ~processfile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};
// Their destructors run at the normal end of the process, so one name of each kind serves every
// case.
processfile listscratch, srcscratch;
std::string& listpath = listscratch.path;

// Both streams are made by the first startcapture and reused by later ones, which must therefore
// empty them.
std::FILE* capout = nullptr;
std::FILE* caperr = nullptr;
// A copy is kept here because the next startcapture empties caperr.
std::string lastreports;

std::string readstream(std::FILE* f) {
    std::string out;
    // A stream just written to must be flushed or repositioned before it is read. The read leaves
    // the position at the end, so calling again gives the same bytes.
    std::fflush(f);
    std::rewind(f);
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

}  // namespace

std::string tempbase() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

scratchdir::scratchdir(bool inmemory) {
    struct stat st;
    bool shm = inmemory && ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
    std::string t = (shm ? std::string("/dev/shm") : tempbase()) + "/catalist-test-XXXXXX";
    // When mkdtemp fails, path stays empty, and the destructor then removes nothing.
    if (::mkdtemp(t.data()) != nullptr) path = t + "/";
}

scratchdir::~scratchdir() {
    if (!path.empty()) removeall(path.substr(0, path.size() - 1));
}

std::vector<std::string> scratchdir::names() const { return dirnames(path); }

std::vector<std::string> dirnames(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::FILE* scratchstream() { return std::tmpfile(); }

scratchfile::scratchfile() : path(tempname("catalist-file-")) {}

scratchfile::~scratchfile() { ::unlink(path.c_str()); }

std::string readfile(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        out = readstream(f);
        std::fclose(f);
    }
    return out;
}

bool writefile(const std::string& path, const std::string& bytes, unsigned mode) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only here.
    ok = std::fclose(f) == 0 && ok;
    // An explicit chmod is needed since the umask limits the mode fopen creates with, and an
    // existing file keeps its old one.
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 && ok;
}

void startcapture() {
    if (capout == nullptr) capout = std::tmpfile();
    if (caperr == nullptr) caperr = std::tmpfile();
    for (std::FILE* f : {capout, caperr}) {
        // Pending bytes go out before the cut, or they would turn up in the next capture. Without
        // the rewind, writing would resume at the old offset and leave zero bytes before it.
        std::fflush(f);
        if (::ftruncate(::fileno(f), 0) != 0) std::abort();
        std::rewind(f);
    }
    console = capout;
    reports = caperr;
}

std::string stopcapture() {
    console = stdout;
    reports = stderr;
    // Before any startcapture there is nothing to read, and lastreports stays as it was.
    if (capout == nullptr) return "";
    lastreports = readstream(caperr);
    return readstream(capout);
}

std::string capturedreports() { return lastreports; }

void opensrc(const std::string& bytes) {
    if (srcscratch.path.empty()) srcscratch.path = tempname("catalist-src-");
    writefile(srcscratch.path, bytes, 0600);
    dopen(srcfile, srcscratch.path);
}

void openlisttemp() {
    if (listpath.empty()) listpath = tempname("catalist-list-");
    dcreat(listfile, listpath);
}

std::string listbytes() {
    // The list is closed before it is read back by name through a separate stream.
    if (disopen(listfile)) dclose(listfile);
    return readfile(listpath);
}

void resetglobals() {
    debug = 0;
    testonly = 0;
    nummode = 0;
    volume = 0;
    fileseq = 0;
    numleft = 0;
    numbatch = 0;
    numunlockall();
    consoleerr = 0;
    lexval.fill('\0');
    lasttok = 0;
    lexlen = 0;
    curfield = T_OTHER;
    onerror = nullptr;
    catno.fill('\0');
    dclose(srcfile);
    if (disopen(listfile)) dclose(listfile);
    faultreset(0);
    faultnosync = false;
    faultnounnamed = false;
    dirforget();
    // This undoes a capture in progress, so a reset has to come before startcapture, not after it.
    console = stdout;
    reports = stderr;
}

}  // namespace catalist
