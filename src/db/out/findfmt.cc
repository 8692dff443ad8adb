// The writers of a findings listing: text, JSON, SARIF 2.1.0 and GitHub
// workflow commands, each streaming one finding at a time; the URI and
// workflow-command escaping they need; the table of error numbers that a
// SARIF log lists as its rules.
#include "db/out/findfmt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "db/store/store.h"
#include "db/store/text.h"

#if !defined(CATALIST_VERSION) || !defined(CATALIST_HOMEPAGE)
#error "the build names the version and the home page (project() in CMakeLists.txt)"
#endif

namespace catadb {

// The messages exactly as the header check raises them (trailing blanks and
// capitals included); a fatal one is reported with " in NAME field" added
// when it stands in an attribute.
const std::vector<errorrule> errorrules = {
    {5, {"Header must end with comment delimiter"}},
    {10, {"Attribute name must be followed by colon", "ITEM must follow TITLE"}},
    {11, {"version number needed"}},
    {12, {"date needed"}},
    {13, {"string too long in description"}},
    {14, {"Bad keyword list "}},  // sic: the blank is printed
    {15, {"Bad System list"}},
    {17, {"string too long in warning field"}},
    {18, {"poorly formed CRC number"}},
    {19, {"Bad See-Also list"}},
    {20, {"Bad Author list"}},
    {21, {"Bad Compiler List"}},
    {23, {"semi-colons must terminate attributes"}},
    {30, {"Item poorly formed"}},
    {40, {"Reference poorly formed"}},
    {41, {"List of references must end with ENDREF keyword"}},
    {50, {"ENDREF may not follow a : or ;", "reference must begin with AUTHORS:"}},
    {51, {"missing opening quote", "Bad reference list"}},
    {52,
     {"string line over 80 chars -- missing end quote??", "Authors in reference must end with semicolon",
      "Title must follow authors in reference"}},
    {53, {"TITLE keyword must be followed by colon"}},
    {54, {"AUTHOR keyword must be followed by colon"}},
    {55, {"unable to find date terminator", "title in reference too long--missing end quote?"}},
    {56, {"title must end with semicolon in reference"}},
    {57, {"CITATION must follow title in reference"}},
    {58, {"Colon must follow keyword CITATION in reference"}},
    {59, {"Citation too long -- missing end quote?"}},
    {71, {"Bad catalog number"}},
    {72, {"ZEB disks begin at 100!"}},
    {73, {"no semicolon following cat no."}},
    {74, {"File number greater than 100."}},
    {75, {"Period separates disk and file no."}},
    {90, {"digit must follow '.' in version number"}},
    {91, {"only two digits may follow '.' in version number"}},
    {92, {"digit must follow '.' in version number"}},
    {93, {"only two digits may follow '.' in version number"}},
    {94, {"version number must contain period"}},
    {95, {"version number must begin with digit"}},
};

// The match is exact, so "JSON" or an empty name gives -1. A caller must stop at -1: findbegin
// would write no opening for it, while findone and findend would disagree about the format, since
// findone's last branch takes every value it doesn't test for as SARIF.
int findformat(const std::string& name) {
    if (name == "text") return F_TEXT;
    if (name == "json") return F_JSON;
    if (name == "sarif") return F_SARIF;
    if (name == "github") return F_GITHUB;
    return -1;
}

std::string uriref(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string o;
    o.reserve(path.size());
    for (char ch : path) {
        // Through unsigned char, because a plain char may be signed: byte 0xE9 would then be
        // negative, and its shift would index before the start of hex.
        unsigned char c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            o += ch;
        } else {
            o += '%';
            // The high half of the byte, then the low half: a blank is 0x20, giving digits 2 and
            // 0, so "a b" becomes "a%20b".
            o += hex[c >> 4];
            o += hex[c & 15];
        }
    }
    return o;
}

std::string rooturi(const std::string& root) {
    std::string abs = root;
    if (abs.empty() || abs[0] != '/') {
        // getcwd reports ERANGE when the path doesn't fit, so the buffer doubles from 4096 until
        // it does; any other failure ends the loop.
        std::string cwd(4096, '\0');
        while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) cwd.resize(cwd.size() * 2);
        // Cuts the buffer at the terminating NUL; the zero bytes behind it would otherwise be
        // encoded as %00 by uriref.
        cwd.resize(std::char_traits<char>::length(cwd.c_str()));
        // Keeps cwd.back() below valid and the result absolute even when no directory was
        // obtained.
        if (cwd.empty()) cwd = "/";
        // In directory /home/u, "src" becomes /home/u/src, and "." or an empty root /home/u
        // itself. In directory / no second slash is put in. Other dot segments, as in "../src",
        // stay as they are.
        abs = root == "." || root.empty() ? cwd : (cwd.back() == '/' ? cwd : cwd + "/") + root;
    }
    // Without the final slash, resolving a relative reference against this base would replace the
    // last directory name instead of going below it.
    if (abs.back() != '/') abs += '/';
    return "file://" + uriref(abs);
}

namespace {

// One pass over the input, so the '%' of an escape just written is never escaped again: "50%" and
// a line feed become "50%25%0A". Colon and comma matter only in a property, where a comma
// separates properties and "::" ends them.
std::string ghescape(const std::string& s, bool property) {
    std::string o;
    for (char c : s) {
        if (c == '%') {
            o += "%25";
        } else if (c == '\r') {
            o += "%0D";
        } else if (c == '\n') {
            o += "%0A";
        } else if (property && c == ':') {
            o += "%3A";
        } else if (property && c == ',') {
            o += "%2C";
        } else {
            o += c;
        }
    }
    return o;
}

void put(findwriter& w, const std::string& s) { std::fwrite(s.data(), 1, s.size(), w.out); }

// The position of code's rule in the log's rules (errorrules, then NOHEADER's), or -1.
int ruleindex(const findwriter& w, int code) {
    for (std::size_t i = 0; i < errorrules.size(); ++i) {
        if (errorrules[i].code == code) return static_cast<int>(i);
    }
    if (w.noheader && code == NOHEADER) return static_cast<int>(errorrules.size());
    return -1;
}

std::string ruleid(const std::string& code) { return "CL" + code; }

// Writes the log up to the opened results array, which findone fills and findend closes. The
// version and home page are pasted into the JSON as literals without passing jsonstr, so they must
// hold no quote or backslash.
void sarifhead(findwriter& w) {
    std::string s =
        "{\n"
        "  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
        "  \"version\": \"2.1.0\",\n"
        "  \"runs\": [\n"
        "    {\n"
        "      \"tool\": {\n"
        "        \"driver\": {\n"
        "          \"name\": \"catalist\",\n"
        "          \"version\": \"" CATALIST_VERSION
        "\",\n"
        "          \"informationUri\": \"" CATALIST_HOMEPAGE
        "\",\n"
        "          \"rules\": [";
    for (std::size_t i = 0; i < errorrules.size(); ++i) {
        const errorrule& r = errorrules[i];
        std::string code = std::to_string(r.code);
        std::string all;
        // Code 10 gives "Attribute name must be followed by colon; or: ITEM must follow TITLE".
        // The short description takes the first message alone, so each table entry needs at least
        // one.
        for (const char* m : r.messages) all += std::string(all.empty() ? "" : "; or: ") + m;
        s += std::string(i == 0 ? "\n" : ",\n") + "            {\"id\": " + jsonstr(ruleid(code)) +
             ", \"name\": \"CatalistError" + code + "\", \"shortDescription\": {\"text\": " + jsonstr(r.messages[0]) +
             "}, \"fullDescription\": {\"text\": " + jsonstr("catalist error " + code + ": " + all) + "}";
        s += ", \"defaultConfiguration\": {\"level\": \"error\"}}";
    }
    if (w.noheader) {
        std::string code = std::to_string(NOHEADER);
        // The leading comma relies on errorrules having entries, so that a rule stands before this
        // one.
        s += ",\n            {\"id\": " + jsonstr(ruleid(code)) +
             ", \"name\": \"NoHeader\", \"shortDescription\": {\"text\": " + jsonstr(NOHEADERTEXT) +
             "}, \"fullDescription\": {\"text\": " +
             jsonstr("catadb scan --require-header, finding " + code + ": " + NOHEADERTEXT) +
             "}, \"defaultConfiguration\": {\"level\": \"error\"}}";
    }
    s += "\n          ]\n        }\n      },\n      \"results\": [";
    put(w, s);
}

}  // namespace

std::string ghdata(const std::string& s) { return ghescape(s, false); }
std::string ghproperty(const std::string& s) { return ghescape(s, true); }

// Format, out and noheader must be set before this call. Clearing any and roots lets the same
// writer be used for another listing, with separators and ROOT numbers starting afresh.
void findbegin(findwriter& w) {
    w.any = false;
    w.roots.clear();
    if (w.format == F_JSON) put(w, "[");
    if (w.format == F_SARIF) sarifhead(w);
}

// Line, column and error go into JSON and SARIF without quotes, so they must be plain decimal
// numbers. Message and path may hold any text in the JSON and SARIF forms, where jsonstr quotes
// them, but the text form writes them as they are.
void findone(findwriter& w, const std::string& root, const std::string& path, const std::string& line,
             const std::string& column, const std::string& error, const std::string& message) {
    std::string shown = shownpath(root, path);
    if (w.format == F_TEXT) {
        put(w, shown + ":" + line + ":" + column + ": error " + error + ": " + message + "\n");
    } else if (w.format == F_JSON) {
        // The separator goes before an object, not after it, because at the time of writing nobody
        // knows whether another finding follows.
        put(w, std::string(w.any ? ",\n " : "\n ") + "{\"path\": " + jsonstr(shown) + ", \"line\": " + line +
                   ", \"column\": " + column + ", \"error\": " + error + ", \"message\": " + jsonstr(message) + "}");
    } else if (w.format == F_GITHUB) {
        put(w, "::error file=" + ghproperty(shown) + ",line=" + line + ",col=" + column +
                   ",title=" + ghproperty("catalist error " + error) + "::" + ghdata(message) + "\n");
    } else {
        // Roots are compared as text and numbered when first met: findings from roots a, b, a get
        // ROOT1, ROOT2, ROOT1.
        std::size_t n = 0;
        while (n < w.roots.size() && w.roots[n] != root) ++n;
        if (n == w.roots.size()) w.roots.push_back(root);
        int rule = ruleindex(w, std::atoi(error.c_str()));
        // The URI is built from path, not from shown, because uriBaseId already stands for the
        // root. A code without a rule in the log leaves out ruleIndex and keeps its ruleId.
        put(w, std::string(w.any ? ",\n" : "\n") + "        {\"ruleId\": " + jsonstr(ruleid(error)) +
                   (rule >= 0 ? ", \"ruleIndex\": " + std::to_string(rule) : std::string()) +
                   ", \"level\": \"error\", \"message\": {\"text\": " + jsonstr(message) +
                   "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
                   jsonstr(uriref(path)) + ", \"uriBaseId\": \"ROOT" + std::to_string(n + 1) +
                   "\"}, \"region\": {\"startLine\": " + line + ", \"startColumn\": " + column + "}}}]}");
    }
    w.any = true;
}

void findend(findwriter& w) {
    // With no findings the output is "[]" and a line end; otherwise the bracket gets its own line.
    // Text and GitHub listings need no closing.
    if (w.format == F_JSON) put(w, w.any ? "\n]\n" : "]\n");
    if (w.format != F_SARIF) return;
    std::string s = w.any ? "\n      ],\n" : "],\n";
    s += "      \"originalUriBaseIds\": {";
    // The base URIs come last because the roots are known only once every finding has been
    // written. The index n + 1 repeats the numbering of findone, so ROOT1 here is the root its
    // results refer to.
    for (std::size_t n = 0; n < w.roots.size(); ++n) {
        s += std::string(n == 0 ? "\n" : ",\n") + "        \"ROOT" + std::to_string(n + 1) +
             "\": {\"uri\": " + jsonstr(rooturi(w.roots[n])) + "}";
    }
    s += w.roots.empty() ? "}\n" : "\n      }\n";
    s += "    }\n  ]\n}\n";
    put(w, s);
}

}  // namespace catadb
