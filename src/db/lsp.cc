// catadb lsp, the language server. In order: the framing (Content-Length
// messages read from a buffer of the input, answers written whole); the
// positions (byte offsets and the client's lines and code units); the check
// of a document and its diagnostics; the header's shape as the requests
// read it (its span, catalog numbers, the SEE-ALSO list); the requests and
// notifications, one handler each, and the table that dispatch reads; the
// loop. One thread: a burst of changes is taken in before the check of its
// last text, so diagnostics never lag behind and never show an older text.
#include "db/lsp.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "base/runwide.h"
#include "db/out/findfmt.h"
#include "db/scan/scan.h"
#include "db/store/json.h"
#include "db/store/store.h"
#include "db/store/text.h"
#include "lex/lex.h"
#include "lex/tokens.h"
#include "list/format.h"

#ifndef CATALIST_VERSION
#error "the build names the version (project() in CMakeLists.txt)"
#endif

namespace catadb {

using namespace catalist;

namespace {

// JSON-RPC's and the protocol's error codes.
constexpr int E_PARSE = -32700, E_REQUEST = -32600, E_METHOD = -32601, E_PARAMS = -32602, E_INTERNAL = -32603,
              E_UNINIT = -32002;

// The longest message taken: far above any source file an editor holds (a
// Content-Length beyond it is taken for a lie, and the input read on for
// the next header).
constexpr long long MAXMESSAGE = 1LL << 30;
// The longest header line; a longer run without a line end is no header.
constexpr std::size_t MAXHEADERLINE = 1 << 16;
// The most a check of the last text of a burst waits for the burst to end.
constexpr auto MAXLAG = std::chrono::milliseconds(10);
// The catalog numbers that one completion offers.
constexpr long MAXNUMBERS = 100;

enum class units { utf8, utf16, utf32 };

struct document {
    std::string text;
    long long version = 0;
    bool dirty = true;    // changed since it was last checked
    checkedfile checked;  // what the last check found
};

struct server {
    int in = 0, out = 1;
    std::string buf;  // the input read and not yet taken, from at on
    std::size_t at = 0;
    bool ended = false;   // the input is closed
    bool failed = false;  // a write of the output failed
    units enc = units::utf16;
    bool initialized = false, shut = false, exiting = false;
    bool torn = false;  // the last message was not JSON: the bytes after it are its rest, not another fault
    std::string target;
    bool requireheader = false;  // a file without a header is a finding (error 100) too
    std::unique_ptr<backend> db;
    std::map<std::string, document> docs;
    std::string sink;                             // the list stream's records of a check
    bool waiting = false;                         // a document is dirty
    std::chrono::steady_clock::time_point since;  // when the first dirty one changed
};

[[gnu::format(printf, 1, 2)]] void note(const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("catadb lsp: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(ap);
}

// ---- framing -----------------------------------------------------------------

void send(server& s, const std::string& json) {
    if (s.failed) return;
    std::string m = "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
    std::size_t done = 0;
    while (done < m.size()) {
        ssize_t k = ::write(s.out, m.data() + done, m.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            note("cannot write the output: %s", std::strerror(errno));
            s.failed = true;
            return;
        }
        done += static_cast<std::size_t>(k);
    }
}

void reply(server& s, const std::string& id, const std::string& result) {
    send(s, "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result + "}");
}

void replyerror(server& s, const std::string& id, int code, const std::string& msg) {
    send(s, "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) +
                ",\"message\":" + jsonstr(msg) + "}}");
}

void publishwaiting(server& s);

// Reads more of the input into the buffer; false at its end. What is checked
// waits for the input: before a read that would block, the documents
// changed are checked and their diagnostics sent.
bool fill(server& s) {
    if (s.ended) return false;
    if (s.waiting) {
        pollfd p{s.in, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) publishwaiting(s);
    }
    if (s.at == s.buf.size()) {
        s.buf.clear();
        s.at = 0;
    } else if (s.at > (1u << 20) && s.at > s.buf.size() / 2) {
        s.buf.erase(0, s.at);
        s.at = 0;
    }
    char chunk[65536];
    for (;;) {
        ssize_t k = ::read(s.in, chunk, sizeof chunk);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (k < 0) note("cannot read the input: %s", std::strerror(errno));
            s.ended = true;
            return false;
        }
        s.buf.append(chunk, static_cast<std::size_t>(k));
        return true;
    }
}

// The next line of the input, without its line end; start gets its offset
// in the buffer. 0 at the end of the input, 1, or 2 for a run of bytes too
// long to be a header line (given as the line).
int nextline(server& s, std::string& line, std::size_t& start) {
    std::size_t looked = 0;  // the bytes from at on that hold no line end
    for (;;) {
        const char* from = s.buf.data() + s.at + looked;
        const void* nl = std::memchr(from, '\n', s.buf.size() - s.at - looked);
        if (nl != nullptr) {
            std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - s.buf.data());
            start = s.at;
            line.assign(s.buf, s.at, end - s.at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            s.at = end + 1;
            return 1;
        }
        looked = s.buf.size() - s.at;
        if (looked > MAXHEADERLINE) {
            start = s.at;
            line.assign(s.buf, s.at, std::string::npos);
            s.at = s.buf.size();
            return 2;
        }
        if (!fill(s)) return 0;
    }
}

bool tokenchar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Reads the next message into body; bodyat gets its offset in the buffer.
// 0 at the end of the input. A header that is malformed, or without a
// Content-Length that can be taken, is answered with a parse error, and the
// input is read on from the next "Content-Length:" that begins a header.
int readmessage(server& s, std::string& body, std::size_t& bodyat) {
    long long length = -1;
    bool headers = false, garbage = false;
    std::string line;
    for (;;) {
        std::size_t start = 0;
        int got = nextline(s, line, start);
        if (got == 0) return 0;
        if (got == 1 && line.empty()) {
            if (!headers) continue;  // blank lines between messages
            if (length >= 0) break;
            replyerror(s, "null", E_PARSE, "a message without a Content-Length");
            headers = false;
            continue;
        }
        std::size_t colon = line.find(':');
        bool isheader = got == 1 && colon != std::string::npos && colon > 0;
        for (std::size_t i = 0; isheader && i < colon; ++i) isheader = tokenchar(line[i]);
        if (isheader && colon == 14 && strncasecmp(line.c_str(), "Content-Length", 14) == 0) {
            std::size_t i = colon + 1;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            long long n = 0;
            std::size_t digits = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9' && n <= MAXMESSAGE)
                n = n * 10 + (line[i++] - '0');
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i == digits || i != line.size() || n > MAXMESSAGE) {
                isheader = false;
            } else {
                length = n;
            }
        }
        if (isheader) {
            headers = true;
            garbage = false;
            continue;
        }
        // Not a header: the bytes up to a "Content-Length:" in it are dropped.
        if (!garbage && !s.torn) replyerror(s, "null", E_PARSE, "a malformed message header");
        garbage = true;
        headers = false;
        length = -1;
        std::size_t k = line.find("Content-Length:", 1);
        if (k != std::string::npos) s.at = start + k;
    }
    while (static_cast<long long>(s.buf.size() - s.at) < length) {
        if (!fill(s)) return 0;
    }
    bodyat = s.at;
    body.assign(s.buf, s.at, static_cast<std::size_t>(length));
    s.at += static_cast<std::size_t>(length);
    return 1;
}

// ---- positions ---------------------------------------------------------------

// The bytes of the character at t[i] (a byte that is not UTF-8 is the Latin-1
// character of its value, as catadb reads such bytes everywhere), and its
// code units in u.
std::size_t charat(const std::string& t, std::size_t i, units u, long long& n) {
    std::size_t len = utf8len(t, i);
    if (len == 0) {
        n = u == units::utf8 && static_cast<unsigned char>(t[i]) >= 0x80 ? 2 : 1;
        return 1;
    }
    n = u == units::utf8 ? static_cast<long long>(len) : u == units::utf16 && len == 4 ? 2 : 1;
    return len;
}

struct lpos {
    long long line = 0, character = 0;
};

// The position of the byte offset off: lines end at LF, CR LF and a lone CR,
// as the protocol counts them; an offset on the LF of a CR LF is its CR's.
lpos posof(const std::string& t, std::size_t off, units u) {
    if (off > t.size()) off = t.size();
    if (off > 0 && off < t.size() && t[off] == '\n' && t[off - 1] == '\r') --off;
    std::size_t ls = off;
    while (ls > 0 && t[ls - 1] != '\n' && t[ls - 1] != '\r') --ls;
    lpos p;
    for (std::size_t i = 0; i < ls; ++i) {
        if (t[i] == '\n' || (t[i] == '\r' && (i + 1 >= t.size() || t[i + 1] != '\n'))) ++p.line;
    }
    for (std::size_t i = ls; i < off;) {
        long long n = 0;
        i += charat(t, i, u, n);
        p.character += n;
    }
    return p;
}

// The byte offset of a position: a character past its line's end is the end
// of the line, a line past the text's end is the end of the text.
std::size_t offsetat(const std::string& t, long long line, long long character, units u) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    for (long long l = 0; l < line; ++l) {
        while (i < n && t[i] != '\n' && t[i] != '\r') ++i;
        if (i >= n) return n;
        if (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n') ++i;
        ++i;
    }
    long long ch = 0;
    while (i < n && t[i] != '\n' && t[i] != '\r') {
        long long k = 0;
        std::size_t len = charat(t, i, u, k);
        if (ch + k > character) break;
        ch += k;
        i += len;
    }
    return i;
}

std::string posjson(const lpos& p) {
    return "{\"line\":" + std::to_string(p.line) + ",\"character\":" + std::to_string(p.character) + "}";
}

std::string rangejson(const std::string& t, std::size_t from, std::size_t to, units u) {
    return "{\"start\":" + posjson(posof(t, from, u)) + ",\"end\":" + posjson(posof(t, to, u)) + "}";
}

// Reads a Position object: -1, or 0 when it is not one.
std::int16_t readpos(const jvalue* v, long long& line, long long& character) {
    if (v == nullptr || jint(v->get("line"), line) != -1 || jint(v->get("character"), character) != -1) return 0;
    return line >= 0 && character >= 0 ? -1 : 0;
}

// ---- documents and their diagnostics ----------------------------------------

// The path of a file URI, percent-decoded; "" for another URI.
std::string uripath(const std::string& uri) {
    if (uri.compare(0, 7, "file://") != 0) return "";
    std::string p;
    std::size_t i = uri.find('/', 7);
    for (; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            p += static_cast<char>(std::strtol(uri.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            p += uri[i];
        }
    }
    return p;
}

void check(server& s, const std::string& uri, document& d) {
    d.checked.path = uripath(uri);
    dsinkto(listfile, &s.sink);
    checktext(d.checked, d.text, s.sink);
    dsinkto(listfile, nullptr);
    s.sink.clear();
    if (d.checked.err != 0) note("%s: cannot be checked: %s", uri.c_str(), std::strerror(d.checked.err));
    if (!d.checked.unlisted.empty()) note("%s: %s", uri.c_str(), d.checked.unlisted.c_str());
    d.dirty = false;
}

// The diagnostics of d's last check: each finding at its offset, over the
// character there (none at a line's end).
void publish(server& s, const std::string& uri, const document& d) {
    std::string o =
        "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":" + jsonstr(uri) +
        ",\"version\":" + std::to_string(d.version) + ",\"diagnostics\":[";
    bool first = true;
    for (const finding& f : d.checked.findings) {
        if (f.code == NOHEADER && !s.requireheader) continue;
        std::size_t from = f.offset < 0 ? 0 : static_cast<std::size_t>(f.offset);
        if (from > d.text.size()) from = d.text.size();
        if (from > 0 && from < d.text.size() && d.text[from] == '\n' && d.text[from - 1] == '\r') --from;
        std::size_t to = from;
        if (to < d.text.size() && d.text[to] != '\n' && d.text[to] != '\r') {
            long long n = 0;
            to += charat(d.text, to, s.enc, n);
        }
        if (!first) o += ',';
        first = false;
        o += "{\"range\":" + rangejson(d.text, from, to, s.enc) + ",\"severity\":1,\"code\":" + std::to_string(f.code) +
             ",\"source\":\"catadb\",\"message\":" + jsonstr(f.text) + "}";
    }
    send(s, o + "]}}");
}

void publishwaiting(server& s) {
    for (auto& [uri, d] : s.docs) {
        if (!d.dirty) continue;
        check(s, uri, d);
        publish(s, uri, d);
    }
    s.waiting = false;
}

void changed(server& s, document& d) {
    d.dirty = true;
    if (!s.waiting) s.since = std::chrono::steady_clock::now();
    s.waiting = true;
}

// d as checked now (its diagnostics sent, when it had changed).
document& fresh(server& s, const std::string& uri, document& d) {
    if (d.dirty) {
        check(s, uri, d);
        publish(s, uri, d);
    }
    return d;
}

// ---- the header as the requests read it ---------------------------------------

bool blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Where the header blocks at the top of t begin and end: [begin, end) from
// the first block's opener through the last closer of the blocks that follow
// one another; to the end of t when a block is not closed yet. Empty when t
// does not begin with a header.
void headerspan(const std::string& t, std::size_t& begin, std::size_t& end) {
    begin = end = 0;
    std::size_t i = 0;
    for (bool firstblock = true;; firstblock = false) {
        while (i < t.size() && blank(t[i])) ++i;
        if (t.compare(i, 2, "/*") != 0) return;
        std::size_t j = i + 2;
        while (j < t.size() && blank(t[j])) ++j;
        if (t.compare(j, 6, "HEADER") != 0) return;
        if (firstblock) begin = i;
        std::size_t close = t.find("*/", j);
        if (close == std::string::npos) {
            end = t.size();
            return;
        }
        end = i = close + 2;
    }
}

bool catnochar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '+';
}

// A catalog number in t from i on, as the catalog pattern reads it (blanks
// before its letters and numbers skipped; any separator); its normal form,
// or "" when there is none. end gets the offset after its last digit.
std::string readcatno(const std::string& t, std::size_t i, std::size_t limit, std::size_t& end) {
    auto skip = [&]() {
        while (i < limit && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    };
    for (const char* p = "ZEB"; *p != '\0'; ++p) {
        skip();
        if (i >= limit || t[i] != *p) return "";
        ++i;
    }
    std::int16_t part[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        skip();
        bool minus = false;
        if (i < limit && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
        std::uint32_t v = 0;
        std::size_t digits = i;
        while (i < limit && t[i] >= '0' && t[i] <= '9')
            v = (v * 10 + static_cast<std::uint32_t>(t[i++] - '0')) & 0xFFFF;
        if (i == digits) return "";
        part[k] = wrap16(minus ? 0x10000 - v : v);
        if (k == 0) {
            if (i >= limit) return "";
            ++i;  // the separator, whatever it is
        }
    }
    end = i;
    return catnotext(part[0], part[1]).data();
}

// The catalog number written at off in a header of t (one word of ZEB, the
// disk, '.', the file), with the range of its word; "" when there is none.
std::string catnoat(const std::string& t, std::size_t off, std::size_t& from, std::size_t& to) {
    std::size_t hb, he;
    headerspan(t, hb, he);
    if (he == 0 || off < hb || off > he) return "";
    from = to = off;
    while (from > hb && catnochar(t[from - 1])) --from;
    while (to < he && catnochar(t[to])) ++to;
    std::size_t end = 0;
    std::string c = readcatno(t, from, to, end);
    if (c.empty() || end != to) return "";
    return c;
}

// The line of the header block of catno in the bytes of a file, or -1.
long long headerline(const std::string& t, const std::string& catno) {
    std::size_t hb, he;
    headerspan(t, hb, he);
    for (std::size_t k = t.find("HEADER", hb); k != std::string::npos && k < he; k = t.find("HEADER", k + 6)) {
        std::size_t i = k + 6;
        while (i < he && blank(t[i])) ++i;
        if (i >= he || t[i] != ':') continue;
        std::size_t semi = t.find(';', i);
        if (semi == std::string::npos || semi - i > 510) continue;
        std::size_t end = 0;
        if (readcatno(t, i + 1, semi, end) == catno) return posof(t, k, units::utf32).line;
    }
    return -1;
}

// The bytes of the file at path (the first 16 MiB): a header is at the top.
std::string readhead(const std::string& path) {
    std::string b;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return b;
    char chunk[65536];
    std::size_t k;
    while (b.size() < (16u << 20) && (k = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.append(chunk, k);
    std::fclose(f);
    return b;
}

// A path of the catalog as a file URI: a relative one is taken from the
// directory the server runs in, as the scan was.
std::string fileuri(const std::string& path) {
    if (!path.empty() && path[0] == '/') return "file://" + uriref(path);
    std::size_t cut = path.rfind('/');
    std::string dir = cut == std::string::npos ? "." : path.substr(0, cut);
    return rooturi(dir) + uriref(path.substr(cut == std::string::npos ? 0 : cut + 1));
}

// A failure of the catalog as catadb shows it: naming the target once, and
// never with its password.
std::string dbmessage(const server& s, const dberror& e) {
    std::string msg = redacted(e.msg, secrets(s.target));
    const std::string target = shown(s.target);
    return msg.rfind(target + ":", 0) == 0 ? msg : target + ": " + msg;
}

// The catalog, opened now if it was not; nullptr when it cannot be.
backend* catalog(server& s) {
    if (s.db == nullptr) {
        try {
            s.db = openstore(s.target, access::read);
        } catch (const dberror& e) {
            note("catalog not available: %s", dbmessage(s, e).c_str());
        }
    }
    return s.db.get();
}

// ---- requests and notifications -----------------------------------------------

using handler = void (*)(server& s, const jvalue* params, const std::string& id);

// The document that params' textDocument names; nullptr (an error sent for
// a request) when it names none that is open.
document* docof(server& s, const jvalue* params, const std::string& id, std::string& uri) {
    const jvalue* td = params != nullptr ? params->get("textDocument") : nullptr;
    uri = jstr(td != nullptr ? td->get("uri") : nullptr);
    if (uri.empty()) {
        if (!id.empty()) replyerror(s, id, E_PARAMS, "no textDocument.uri");
        return nullptr;
    }
    auto it = s.docs.find(uri);
    if (it == s.docs.end()) {
        if (!id.empty()) {
            replyerror(s, id, E_PARAMS, "document not open: " + uri);
        } else {
            note("%s: not open", uri.c_str());
        }
        return nullptr;
    }
    return &it->second;
}

// The byte offset of params' position in d; false (an error sent) when
// there is none.
bool positionat(server& s, const jvalue* params, const std::string& id, const document& d, std::size_t& off) {
    long long line = 0, character = 0;
    if (readpos(params->get("position"), line, character) != -1) {
        replyerror(s, id, E_PARAMS, "no position");
        return false;
    }
    off = offsetat(d.text, line, character, s.enc);
    return true;
}

void oninitialize(server& s, const jvalue* params, const std::string& id) {
    if (s.initialized) {
        replyerror(s, id, E_REQUEST, "initialize was sent before");
        return;
    }
    s.enc = units::utf16;
    const jvalue* caps = params != nullptr ? params->get("capabilities") : nullptr;
    const jvalue* general = caps != nullptr ? caps->get("general") : nullptr;
    const jvalue* offered = general != nullptr ? general->get("positionEncodings") : nullptr;
    if (offered != nullptr && offered->type == jtype::array) {
        bool utf8 = false, utf32 = false;
        for (const jvalue& e : offered->items) {
            utf8 = utf8 || jstr(&e) == "utf-8";
            utf32 = utf32 || jstr(&e) == "utf-32";
        }
        s.enc = utf8 ? units::utf8 : utf32 ? units::utf32 : units::utf16;
    }
    const char* enc = s.enc == units::utf8 ? "utf-8" : s.enc == units::utf32 ? "utf-32" : "utf-16";
    s.initialized = true;
    reply(s, id,
          std::string("{\"capabilities\":{\"positionEncoding\":\"") + enc +
              "\",\"textDocumentSync\":{\"openClose\":true,\"change\":2,\"save\":{\"includeText\":true}},"
              "\"completionProvider\":{\"triggerCharacters\":[\":\",\" \",\",\"]},"
              "\"hoverProvider\":true,\"definitionProvider\":true,"
              "\"codeActionProvider\":{\"codeActionKinds\":[\"quickfix\"]}},"
              "\"serverInfo\":{\"name\":\"catadb\",\"version\":\"" CATALIST_VERSION "\"}}");
}

void onshutdown(server& s, const jvalue*, const std::string& id) {
    // The diagnostics of the last changes go before the answer: after it
    // the server sends nothing more.
    if (s.waiting) publishwaiting(s);
    s.shut = true;
    reply(s, id, "null");
}

void onexit(server& s, const jvalue*, const std::string&) { s.exiting = true; }

void onopen(server& s, const jvalue* params, const std::string&) {
    const jvalue* td = params != nullptr ? params->get("textDocument") : nullptr;
    const std::string& uri = jstr(td != nullptr ? td->get("uri") : nullptr);
    const jvalue* text = td != nullptr ? td->get("text") : nullptr;
    if (uri.empty() || text == nullptr || text->type != jtype::string) {
        note("didOpen without a textDocument's uri and text");
        return;
    }
    document& d = s.docs[uri];
    d.text = text->text;
    d.version = 0;
    jint(td->get("version"), d.version);
    changed(s, d);
}

void onchange(server& s, const jvalue* params, const std::string& id) {
    std::string uri;
    document* d = docof(s, params, id, uri);
    if (d == nullptr) return;
    const jvalue* changes = params->get("contentChanges");
    if (changes == nullptr || changes->type != jtype::array) {
        note("%s: didChange without contentChanges", uri.c_str());
        return;
    }
    for (const jvalue& c : changes->items) {
        const jvalue* text = c.get("text");
        if (text == nullptr || text->type != jtype::string) {
            note("%s: a change without text", uri.c_str());
            continue;
        }
        const jvalue* range = c.get("range");
        if (range == nullptr) {
            d->text = text->text;
            continue;
        }
        long long l1 = 0, c1 = 0, l2 = 0, c2 = 0;
        if (readpos(range->get("start"), l1, c1) != -1 || readpos(range->get("end"), l2, c2) != -1) {
            note("%s: a change with a malformed range", uri.c_str());
            continue;
        }
        std::size_t from = offsetat(d->text, l1, c1, s.enc), to = offsetat(d->text, l2, c2, s.enc);
        if (to < from) std::swap(from, to);
        d->text.replace(from, to - from, text->text);
    }
    const jvalue* td = params->get("textDocument");
    jint(td->get("version"), d->version);
    changed(s, *d);
}

void onsave(server& s, const jvalue* params, const std::string& id) {
    std::string uri;
    document* d = docof(s, params, id, uri);
    if (d == nullptr) return;
    const jvalue* text = params->get("text");
    if (text != nullptr && text->type == jtype::string) d->text = text->text;
    changed(s, *d);
}

void onclose(server& s, const jvalue* params, const std::string& id) {
    std::string uri;
    if (docof(s, params, id, uri) == nullptr) return;
    s.docs.erase(uri);
    send(s, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":" + jsonstr(uri) +
                ",\"diagnostics\":[]}}");
}

void onignored(server&, const jvalue*, const std::string&) {}

// Whether a keyword of the lexer is an attribute's (TITLE to REFERENCES).
bool attrword(const keyword& k) { return k.code >= T_TITLE && k.code <= T_REFERENCES; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void oncompletion(server& s, const jvalue* params, const std::string& id) {
    std::string uri;
    document* d = docof(s, params, id, uri);
    std::size_t off = 0;
    if (d == nullptr || !positionat(s, params, id, *d, off)) return;
    const std::string& t = d->text;
    std::size_t hb, he;
    headerspan(t, hb, he);
    std::string none = "{\"isIncomplete\":false,\"items\":[]}";
    if (he == 0 || off <= hb + 2 || off > he) {
        reply(s, id, none);
        return;
    }
    std::size_t from = off;
    while (from > hb && catnochar(t[from - 1])) --from;
    std::string typed = t.substr(from, off - from);
    for (char& c : typed) c = upper(c);
    const std::string range = rangejson(t, from, off, s.enc);
    // In a SEE-ALSO list: the catalog numbers that begin with what is typed.
    std::size_t see = t.rfind("SEE-ALSO", off);
    if (see != std::string::npos && see >= hb && see + 8 <= from && t.find(';', see) >= off) {
        backend* db = catalog(s);
        bool numeric = typed.find_first_not_of("ZEB0123456789.-") == std::string::npos;
        if (db == nullptr || !numeric) {
            reply(s, id, none);
            return;
        }
        std::vector<dbrow> rows = storecatnos(*db, typed, MAXNUMBERS + 1);
        std::string o = std::string("{\"isIncomplete\":") +
                        (static_cast<long>(rows.size()) > MAXNUMBERS ? "true" : "false") + ",\"items\":[";
        for (std::size_t i = 0; i < rows.size() && static_cast<long>(i) < MAXNUMBERS; ++i) {
            if (i > 0) o += ',';
            o += "{\"label\":" + jsonstr(rows[i][0]) + ",\"kind\":18,\"detail\":" + jsonstr(rows[i][1]) +
                 ",\"textEdit\":{\"range\":" + range + ",\"newText\":" + jsonstr(rows[i][0]) + "}}";
        }
        reply(s, id, o + "]}");
        return;
    }
    // Where an attribute begins: after the ';' of the one before.
    std::size_t before = from;
    while (before > hb && blank(t[before - 1])) --before;
    if (before == 0 || t[before - 1] != ';') {
        reply(s, id, none);
        return;
    }
    std::string o = "{\"isIncomplete\":false,\"items\":[";
    bool first = true;
    for (const keyword& k : keywords) {
        const char* w = k.text;
        if (!attrword(k) || std::string(w).compare(0, typed.size(), typed) != 0) continue;
        if (!first) o += ',';
        first = false;
        o += "{\"label\":\"" + std::string(w) + ":\",\"kind\":14,\"filterText\":\"" + w +
             "\",\"textEdit\":{\"range\":" + range + ",\"newText\":\"" + w + ": \"}}";
    }
    reply(s, id, o + "]}");
}

// What the catalog holds of catno, as a hover shows it.
std::string describe(server& s, const std::string& catno) {
    backend* db = catalog(s);
    if (db == nullptr) return catno + ": catalog not available";
    std::vector<std::string> paths;
    std::vector<std::vector<dbrow>> entries = storeshow(*db, catno, &paths);
    if (entries.empty()) return catno + ": not in the catalog";
    std::string o;
    const std::string disk = std::to_string(std::strtol(catno.c_str() + 3, nullptr, 10));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string title, version, date;
        for (const dbrow& r : entries[i]) {
            if (r[0] == "5" && title.empty()) title = r[1];
            if (r[0] == "6" && version.empty()) version = r[1];
            if (r[0] == "7" && date.empty()) date = r[1];
        }
        if (i > 0) o += "\n\n";
        o += catno + ": " + (title.empty() ? "(no title)" : title) + "\n";
        if (!version.empty()) o += "version: " + version + "\n";
        if (!date.empty()) o += "date: " + date + "\n";
        o += "disk: " + disk;
        if (!paths[i].empty()) o += "\npath: " + paths[i];
    }
    return o;
}

// The document of a request at a position and the catalog number there
// (from, to its bytes; "" where there is none); nullptr when the request
// named no open document or no position in it, already answered.
document* catnoofrequest(server& s, const jvalue* params, const std::string& id, std::string& catno, std::size_t& from,
                         std::size_t& to) {
    std::string uri;
    document* d = docof(s, params, id, uri);
    std::size_t off = 0;
    if (d == nullptr || !positionat(s, params, id, *d, off)) return nullptr;
    catno = catnoat(d->text, off, from, to);
    return d;
}

void onhover(server& s, const jvalue* params, const std::string& id) {
    std::string catno;
    std::size_t from = 0, to = 0;
    document* d = catnoofrequest(s, params, id, catno, from, to);
    if (d == nullptr) return;
    if (catno.empty()) {
        reply(s, id, "null");
        return;
    }
    reply(s, id,
          "{\"contents\":{\"kind\":\"plaintext\",\"value\":" + jsonstr(describe(s, catno)) +
              "},\"range\":" + rangejson(d->text, from, to, s.enc) + "}");
}

void ondefinition(server& s, const jvalue* params, const std::string& id) {
    std::string catno;
    std::size_t from = 0, to = 0;
    if (catnoofrequest(s, params, id, catno, from, to) == nullptr) return;
    backend* db = catno.empty() ? nullptr : catalog(s);
    if (db == nullptr) {
        reply(s, id, "null");
        return;
    }
    std::vector<std::string> paths;
    storeshow(*db, catno, &paths);
    std::string o;
    for (const std::string& p : paths) {
        if (p.empty()) continue;
        long long line = headerline(readhead(p), catno);
        if (line < 0) line = 0;
        lpos at{line, 0};
        o += std::string(o.empty() ? "" : ",") + "{\"uri\":" + jsonstr(fileuri(p)) +
             ",\"range\":{\"start\":" + posjson(at) + ",\"end\":" + posjson(at) + "}}";
    }
    reply(s, id, o.empty() ? "null" : "[" + o + "]");
}

// An empty header for the file named name, its lines ended by eol.
std::string skeleton(const std::string& name, const std::string& eol) {
    std::string o = "/* HEADER: ZEB100.00;" + eol;
    for (const keyword& kw : keywords) {
        if (!attrword(kw)) continue;
        std::string k = kw.text;
        std::string value = k == "DESCRIPTION" || k == "WARNINGS" ? "\"\"" : k == "FILENAME" ? name : "";
        o += k + ": " + value + ";" + eol;
    }
    return o + "*/" + eol;
}

void oncodeaction(server& s, const jvalue* params, const std::string& id) {
    std::string uri;
    document* d = docof(s, params, id, uri);
    if (d == nullptr) return;
    fresh(s, uri, *d);
    if (d->checked.header || d->checked.err != 0) {
        reply(s, id, "[]");
        return;
    }
    std::string path = uripath(uri);
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::size_t nl = d->text.find('\n');
    std::string eol = nl != std::string::npos && nl > 0 && d->text[nl - 1] == '\r' ? "\r\n" : "\n";
    std::string edit =
        "{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":0}},"
        "\"newText\":" +
        jsonstr(skeleton(name, eol)) + "}";
    reply(s, id,
          "[{\"title\":\"Insert a header skeleton\",\"kind\":\"quickfix\",\"edit\":{\"changes\":{" + jsonstr(uri) +
              ":[" + edit + "]}}}]");
}

struct method {
    const char* name;
    bool request;  // answered; else a notification
    handler run;
};

const method methods[] = {
    {"initialize", true, oninitialize},
    {"shutdown", true, onshutdown},
    {"textDocument/completion", true, oncompletion},
    {"textDocument/hover", true, onhover},
    {"textDocument/definition", true, ondefinition},
    {"textDocument/codeAction", true, oncodeaction},
    {"initialized", false, onignored},
    {"exit", false, onexit},
    {"textDocument/didOpen", false, onopen},
    {"textDocument/didChange", false, onchange},
    {"textDocument/didSave", false, onsave},
    {"textDocument/didClose", false, onclose},
    {"workspace/didChangeConfiguration", false, onignored},
};

void handle(server& s, const std::string& body, std::size_t bodyat) {
    jvalue m;
    std::size_t at = 0;
    std::string why;
    if (jparse(body, at, m, why) != -1) {
        replyerror(s, "null", E_PARSE, "not a JSON message: " + why);
        s.torn = true;
        return;
    }
    s.torn = false;
    if (at != body.size()) {
        // A Content-Length beyond the message: the next one is read from its header.
        std::size_t k = body.find("Content-Length:", at);
        if (k != std::string::npos) s.at = bodyat + k;
        replyerror(s, "null", E_PARSE, "bytes after the message: its Content-Length is too long");
        return;
    }
    if (m.type != jtype::object) {
        replyerror(s, "null", E_REQUEST, "a message is an object");
        return;
    }
    const jvalue* idv = m.get("id");
    const jvalue* name = m.get("method");
    if (idv != nullptr && idv->type != jtype::number && idv->type != jtype::string && idv->type != jtype::null) {
        replyerror(s, "null", E_REQUEST, "an id is a number or a string");
        return;
    }
    std::string id = idv != nullptr ? jtext(*idv) : "";
    if (name == nullptr || name->type != jtype::string) {
        if (idv != nullptr && (m.get("result") != nullptr || m.get("error") != nullptr)) return;  // a response
        replyerror(s, idv != nullptr ? id : "null", E_REQUEST, "a request without a method");
        return;
    }
    const jvalue* params = m.get("params");
    if (params != nullptr && params->type != jtype::object && params->type != jtype::array) {
        if (idv != nullptr) replyerror(s, id, E_PARAMS, "params is an object or an array");
        return;
    }
    static const jvalue noparams = [] {
        jvalue v;
        v.type = jtype::object;
        return v;
    }();
    if (params == nullptr) params = &noparams;
    const method* found = nullptr;
    for (const method& x : methods) {
        if (name->text == x.name) found = &x;
    }
    if (idv == nullptr) {  // a notification: never answered
        if (found == nullptr || found->request) {
            if (name->text.compare(0, 2, "$/") != 0)
                note("%s: not a notification this server takes", name->text.c_str());
            return;
        }
        if (!s.initialized && found->run != onexit) return;
        found->run(s, params, "");
        return;
    }
    if (!s.initialized && (found == nullptr || found->run != oninitialize)) {
        replyerror(s, id, E_UNINIT, "initialize comes first");
        return;
    }
    if (s.shut) {
        replyerror(s, id, E_REQUEST, "the server is shut down");
        return;
    }
    if (found == nullptr || !found->request) {
        replyerror(s, id, E_METHOD, "no such method: " + name->text);
        return;
    }
    try {
        found->run(s, params, id);
    } catch (const dberror& e) {
        std::string msg = dbmessage(s, e);
        note("%s", msg.c_str());
        s.db.reset();  // opened again by the next request that needs it
        replyerror(s, id, E_INTERNAL, msg);
    }
}

}  // namespace

int dolsp(const std::string& target, int in, int out, bool requireheader) {
    server s;
    s.requireheader = requireheader;
    s.in = in;
    s.out = out;
    s.target = target;
    // The check prints as catalist does: here nobody reads it.
    textsink quiet;
    std::FILE* discard = opentext(quiet, 1 << 12);
    if (discard == nullptr) {
        note("out of memory");
        return 1;
    }
    std::FILE* before = console;
    console = discard;
    void (*pipe)(int) = std::signal(SIGPIPE, SIG_IGN);  // a client gone is a failed write, not the end
    std::string body;
    std::size_t bodyat = 0;
    while (!s.exiting && !s.failed && readmessage(s, body, bodyat) == 1) {
        handle(s, body, bodyat);
        if (s.waiting && std::chrono::steady_clock::now() - s.since >= MAXLAG) publishwaiting(s);
    }
    std::signal(SIGPIPE, pipe);
    console = before;
    std::fclose(discard);
    return s.shut && !s.failed ? 0 : 1;
}

}  // namespace catadb
