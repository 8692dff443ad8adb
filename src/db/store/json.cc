// The JSON reader of catadb lsp: a recursive descent over the bytes of one
// message, nested at most JDEPTH deep so that no message can exhaust the
// stack; strings are copied a run of plain bytes at a time.
#include "db/store/json.h"

#include <cstring>

#include "db/store/text.h"

namespace catadb {

namespace {

// The cursor that the functions below share: at is the next unread byte, and each function leaves
// it just past what it read. The one that fails sets why and returns false; its callers pass that
// up unchanged, so the first failure is the one reported. s is a reference, so the message must
// outlive the reader.
struct reader {
    const std::string& s;
    std::size_t at;
    std::string why;
};

void blanks(reader& r) {
    while (r.at < r.s.size()) {
        char c = r.s[r.at];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++r.at;
    }
}

// Four hex digits at r.at: their value, or -1.
long hex4(reader& r) {
    // Checked before any digit is read, so a message cut off inside an escape fails here. On
    // failure r.at stays in front of the digits.
    if (r.at + 4 > r.s.size()) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        char c = r.s[r.at + static_cast<std::size_t>(i)];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    r.at += 4;
    return v;
}

// A string from its opening quote at r.at on into out.
bool readstring(reader& r, std::string& out) {
    // The caller has already seen the quote at r.at. Text is appended to out, never cleared, so
    // out must come in empty.
    ++r.at;
    const std::string& s = r.s;
    for (;;) {
        // the plain bytes up to the next quote or backslash, in one piece
        std::size_t end = r.at;
        while (end < s.size() && s[end] != '"' && s[end] != '\\') ++end;
        out.append(s, r.at, end - r.at);
        r.at = end;
        if (r.at >= s.size()) {
            r.why = "a string is not closed";
            return false;
        }
        if (s[r.at] == '"') {
            ++r.at;
            return true;
        }
        if (++r.at >= s.size()) {
            r.why = "a string is not closed";
            return false;
        }
        char e = s[r.at++];
        switch (e) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            long cp = hex4(r);
            if (cp < 0) {
                r.why = "a \\u escape without four hex digits";
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF && r.at + 1 < s.size() && s[r.at] == '\\' && s[r.at + 1] == 'u') {
                std::size_t back = r.at;
                r.at += 2;
                long lo = hex4(r);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    pututf8(static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00)), out);
                    break;
                }
                // The second escape is no low half, so the cursor returns to its backslash and the
                // next round reads it by itself. The high half before it then becomes U+FFFD.
                r.at = back;
            }
            if (cp >= 0xDC80 && cp <= 0xDCFF) {
                out += static_cast<char>(cp - 0xDC00);  // a byte that was not UTF-8
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                pututf8(0xFFFD, out);
            } else {
                pututf8(static_cast<char32_t>(cp), out);
            }
            break;
        }
        default:
            r.why = "an unknown escape in a string";
            return false;
        }
    }
}

bool readvalue(reader& r, jvalue& v, int depth);

// Checks the form only and converts nothing: the text is kept as written, which lets jtext give it
// back exactly. It also gets any byte that starts no other value, so a stray letter is reported as
// a malformed number.
bool readnumber(reader& r, jvalue& v) {
    const std::string& s = r.s;
    std::size_t start = r.at;
    if (r.at < s.size() && s[r.at] == '-') ++r.at;
    std::size_t digits = r.at;
    while (r.at < s.size() && s[r.at] >= '0' && s[r.at] <= '9') ++r.at;
    // At least one digit is needed, and a 0 may only stand alone: "0" and "-0.5" pass, "-" and
    // "01" do not.
    if (r.at == digits || (s[digits] == '0' && r.at - digits > 1)) {
        r.why = "a number is malformed";
        return false;
    }
    if (r.at < s.size() && s[r.at] == '.') {
        std::size_t f = ++r.at;
        while (r.at < s.size() && s[r.at] >= '0' && s[r.at] <= '9') ++r.at;
        if (r.at == f) {
            r.why = "a number is malformed";
            return false;
        }
    }
    if (r.at < s.size() && (s[r.at] == 'e' || s[r.at] == 'E')) {
        ++r.at;
        if (r.at < s.size() && (s[r.at] == '+' || s[r.at] == '-')) ++r.at;
        std::size_t x = r.at;
        while (r.at < s.size() && s[r.at] >= '0' && s[r.at] <= '9') ++r.at;
        if (r.at == x) {
            r.why = "a number is malformed";
            return false;
        }
    }
    v.type = jtype::number;
    v.text.assign(s, start, r.at - start);
    return true;
}

// Matches the word only; what comes behind it is left for the caller to judge.
bool readword(reader& r, const char* word, jtype t, jvalue& v) {
    std::size_t n = std::strlen(word);
    if (r.s.compare(r.at, n, word) != 0) {
        r.why = "not a JSON value";
        return false;
    }
    r.at += n;
    v.type = t;
    v.text = word;
    return true;
}

// Appends to v.items and v.keys, so v must be a fresh value. depth is the number of arrays and
// objects around this value.
bool readvalue(reader& r, jvalue& v, int depth) {
    blanks(r);
    if (r.at >= r.s.size()) {
        r.why = "the message ends before its value";
        return false;
    }
    char c = r.s[r.at];
    if (c == '"') {
        v.type = jtype::string;
        return readstring(r, v.text);
    }
    if (c == '{' || c == '[') {
        // The outermost container has depth 0, so JDEPTH nested ones pass and the next is refused.
        if (depth >= JDEPTH) {
            r.why = "nested too deeply";
            return false;
        }
        bool obj = c == '{';
        v.type = obj ? jtype::object : jtype::array;
        ++r.at;
        blanks(r);
        char close = obj ? '}' : ']';
        // The empty container is settled here because the loop below demands a value each round.
        // That is also why "[1,]" fails: after the comma a value must follow.
        if (r.at < r.s.size() && r.s[r.at] == close) {
            ++r.at;
            return true;
        }
        for (;;) {
            if (obj) {
                blanks(r);
                if (r.at >= r.s.size() || r.s[r.at] != '"') {
                    r.why = "an object member without a name";
                    return false;
                }
                // Name and value are appended in the same round, so keys[i] belongs to items[i]
                // once the object is read. A repeated name is kept as a further pair.
                v.keys.emplace_back();
                if (!readstring(r, v.keys.back())) return false;
                blanks(r);
                if (r.at >= r.s.size() || r.s[r.at] != ':') {
                    r.why = "a member name without a colon";
                    return false;
                }
                ++r.at;
            }
            v.items.emplace_back();
            if (!readvalue(r, v.items.back(), depth + 1)) return false;
            blanks(r);
            if (r.at < r.s.size() && r.s[r.at] == ',') {
                ++r.at;
                continue;
            }
            if (r.at < r.s.size() && r.s[r.at] == close) {
                ++r.at;
                return true;
            }
            r.why = obj ? "an object is not closed" : "an array is not closed";
            return false;
        }
    }
    if (c == 't') return readword(r, "true", jtype::boolean, v);
    if (c == 'f') return readword(r, "false", jtype::boolean, v);
    if (c == 'n') return readword(r, "null", jtype::null, v);
    return readnumber(r, v);
}

}  // namespace

// The first member wins when a name is repeated. The pointer leads into items, so it holds only as
// long as this value is neither changed nor destroyed.
const jvalue* jvalue::get(const char* name) const {
    if (type != jtype::object) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == name) return &items[i];
    }
    return nullptr;
}

// Works on a copy of at, so a failure leaves the caller's position alone, while v may then be
// partly filled. Bytes behind the value are no error: at short of s.size() shows that some remain.
std::int16_t jparse(const std::string& s, std::size_t& at, jvalue& v, std::string& why) {
    reader r{s, at, ""};
    v = jvalue{};
    if (!readvalue(r, v, 0)) {
        why = r.why;
        return 0;
    }
    blanks(r);
    at = r.at;
    return -1;
}

// Writes members in their order, repeated names included, and without blanks between them.
std::string jtext(const jvalue& v) {
    switch (v.type) {
    case jtype::null:
        return "null";
    case jtype::boolean:
    case jtype::number:
        return v.text;
    case jtype::string:
        return jsonstr(v.text);
    case jtype::array:
    case jtype::object: {
        bool obj = v.type == jtype::object;
        std::string o = obj ? "{" : "[";
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) o += ',';
            if (obj) o += jsonstr(v.keys[i]) + ':';
            o += jtext(v.items[i]);
        }
        return o + (obj ? "}" : "]");
    }
    }
    return "null";
}

// Text of at most 18 characters, sign included, cannot overflow a long long, so the loop needs no
// check. n is left alone on failure.
std::int16_t jint(const jvalue* v, long long& n) {
    if (v == nullptr || v->type != jtype::number) return 0;
    const std::string& t = v->text;
    if (t.find_first_of(".eE") != std::string::npos || t.size() > 18) return 0;
    long long x = 0;
    std::size_t i = t[0] == '-' ? 1 : 0;
    // readnumber let only digits through after the sign: "-42" runs through 4 and 42, and the sign
    // is applied last.
    for (; i < t.size(); ++i) x = x * 10 + (t[i] - '0');
    n = t[0] == '-' ? -x : x;
    return -1;
}

// The empty string is static so that the returned reference stays valid without a value. A missing
// value, another type and an empty string look the same to the caller.
const std::string& jstr(const jvalue* v) {
    static const std::string none;
    return v != nullptr && v->type == jtype::string ? v->text : none;
}

}  // namespace catadb
