// Test support: scratch files and directories, whole-file reads and writes,
// a source file made of given bytes, the console captured in a file, and the
// run-wide state reset between cases. Used by the unit tests and the fuzz target.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace catalist {

// The directory for scratch files: TMPDIR, or /tmp when it is unset or empty.
std::string tempbase();

// A fresh directory under tempbase(), removed with everything in it at the end;
// inmemory: in /dev/shm where there is one, for runs that sync every file.
struct scratchdir {
    std::string path;  // with its final '/'; empty when it could not be made
    explicit scratchdir(bool inmemory = false);
    ~scratchdir();
    scratchdir(const scratchdir&) = delete;
    scratchdir& operator=(const scratchdir&) = delete;
    std::vector<std::string> names() const;  // its entries, sorted by their bytes
};

// The entries of the directory dir, sorted by their bytes.
std::vector<std::string> dirnames(const std::string& dir);

// A fresh empty file under tempbase(), removed at the end.
struct scratchfile {
    std::string path;
    scratchfile();
    ~scratchfile();
    scratchfile(const scratchfile&) = delete;
    scratchfile& operator=(const scratchfile&) = delete;
};

// A fresh anonymous stream to write and read back, gone once closed; the
// caller closes it. nullptr when none could be made.
std::FILE* scratchstream();

// The bytes of the file at path; empty when it cannot be read.
std::string readfile(const std::string& path);
// Creates or empties path with bytes and gives it mode; false on failure.
bool writefile(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Points the console and the report stream at scratch files until
// stopcapture, which restores them and returns what the console received;
// capturedreports then gives what the report stream received.
void startcapture();
std::string stopcapture();
std::string capturedreports();

// Makes a file of bytes the open srcfile, read from its start.
void opensrc(const std::string& bytes);
// Sets every run-wide global to its value at program start.
void resetglobals();
// The bytes of the list file written so far, after closing it (CR LF as on disk).
std::string listbytes();
// Opens a fresh list file for the records of a test.
void openlisttemp();

}  // namespace catalist
