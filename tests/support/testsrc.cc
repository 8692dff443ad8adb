// Test support for the unit tests and the fuzz target: source files from
// bytes, a temporary list file, and the reset of the run-wide globals.
#include "support/testsrc.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "check/check.h"
#include "lex/lex.h"
#include "run/run.h"

namespace catalist {

namespace {

std::string tempname(const char* stem) {
    const char* dir = std::getenv("TMPDIR");
    std::string t = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "XXXXXX";
    int fd = ::mkstemp(t.data());
    if (fd >= 0) ::close(fd);
    return t;
}

std::string listpath;

}  // namespace

void opensrc(const std::string& bytes) {
    static std::string path = tempname("catalist-src-");
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
    if (fd >= 0) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    dopen(srcfile, path);
}

void openlisttemp() {
    if (listpath.empty()) listpath = tempname("catalist-list-");
    dcreat(listfile, listpath);
}

std::string listbytes() {
    if (disopen(listfile)) dclose(listfile);
    std::string out;
    if (std::FILE* f = std::fopen(listpath.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

void resetglobals() {
    debug = 0;
    testonly = 0;
    nummode = 0;
    volume = 0;
    fileseq = 0;
    lexval.fill('\0');
    lasttok = 0;
    curfield = T_OTHER;
    catno.fill('\0');
    dclose(srcfile);
    if (disopen(listfile)) dclose(listfile);
    faultreset(0);
    dirforget();
}

}  // namespace catalist
