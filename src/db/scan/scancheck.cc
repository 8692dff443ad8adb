// The check of one scanned file: catalist's header check run on it as
// catalist runs it, with the check layer's error hook keeping each error and
// the source stream's read position at that moment; the records come from
// the list stream's sink and are read back as a load reads a list file.
// The same check of bytes in memory serves catadb lsp.
#include <unistd.h>

#include <cerrno>

#include "base/runwide.h"
#include "check/check.h"
#include "db/out/findfmt.h"
#include "db/scan/scan.h"

namespace catadb {

using namespace catalist;

namespace {

thread_local std::vector<finding>* keeping = nullptr;  // the findings of the file being checked

void keep(int code, const char* text) {
    finding f;
    f.code = code;
    f.text = text;
    f.offset = dtell(srcfile);
    keeping->push_back(std::move(f));
}

// The first n bytes of the open file fd (fewer at its end).
std::string head(int fd, long long n) {
    std::string b(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < b.size()) {
        ssize_t k = ::pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<std::size_t>(k);
    }
    b.resize(got);
    return b;
}

}  // namespace

void linecol(const std::string& bytes, long long offset, long& line, long& column) {
    std::size_t end = offset < 0 ? 0 : static_cast<std::size_t>(offset);
    if (end < bytes.size() && end > 0 && bytes[end] == '\n' && bytes[end - 1] == '\r') --end;
    std::size_t upto = end < bytes.size() ? end : bytes.size();
    line = 1;
    std::size_t start = 0;  // the offset of the line's first byte
    for (std::size_t i = 0; i < upto; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    column = static_cast<long>(end - start) + 1;
}

namespace {

// The check of the file open as srcfile, into f; bytes, when given, are the
// file's (else what the lines and columns need is read back from it).
void checkopened(checkedfile& f, std::string& sink, const std::string* bytes) {
    f.id = dstat(srcfile);
    keeping = &f.findings;
    onerror = keep;
    f.header = scanheader() == -1;
    onerror = nullptr;
    keeping = nullptr;
    bool failed = srcfile.error;
    if (!failed && !f.findings.empty()) {
        long long far = 0;
        for (const finding& x : f.findings) far = x.offset > far ? x.offset : far;
        std::string read;
        if (bytes == nullptr) read = head(srcfile.fd, far + 1);
        for (finding& x : f.findings) linecol(bytes != nullptr ? *bytes : read, x.offset, x.line, x.column);
    }
    if (!f.header) f.findings.push_back({NOHEADER, NOHEADERTEXT, 0, 1, 1});
    dclose(srcfile);
    dsinkto(listfile, &sink);  // writes out what the stream still buffers
    if (failed) {
        f.err = EIO;
        f.findings.clear();
        sink.clear();
        return;
    }
    sink += '\x1a';
    std::vector<listrecord> recs;
    listerror err;
    if (parselist(sink, f.path, recs, err) != -1) {
        // catalist's own records that do not read back: not stored as if they did
        f.unlisted = "line " + std::to_string(err.line) + ": " + err.msg;
        f.findings.clear();
        sink.clear();
        return;
    }
    sink.clear();
    entry e;
    for (listrecord& rec : recs) {
        if (startsentry(e, rec)) {
            if (!e.recs.empty()) f.entries.push_back(std::move(e));
            e = entry{};
            e.catno = rec.catno;
            e.disk = rec.disk;
            e.file = rec.file;
        }
        e.recs.push_back(std::move(rec));
    }
    if (!e.recs.empty()) f.entries.push_back(std::move(e));
    for (entry& x : f.entries) entrywords(x);
}

void clearchecked(checkedfile& f) {
    f.findings.clear();
    f.entries.clear();
    f.err = 0;
    f.unlisted.clear();
    f.header = false;
}

}  // namespace

void checkfile(checkedfile& f, std::string& sink) {
    clearchecked(f);
    if (dopen(srcfile, f.path) != 0) {
        f.err = errno != 0 ? errno : EIO;
        return;
    }
    checkopened(f, sink, nullptr);
}

void checktext(checkedfile& f, const std::string& bytes, std::string& sink) {
    clearchecked(f);
    if (dopenbytes(srcfile, bytes.data(), bytes.size()) != 0) {
        f.err = errno != 0 ? errno : EIO;
        return;
    }
    checkopened(f, sink, &bytes);
}

}  // namespace catadb
