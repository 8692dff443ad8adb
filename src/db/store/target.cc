// The --db target: its kind, connection strings as libpq reads them, and
// the target as messages show it, its secrets masked.
#include "db/store/target.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace catadb {

namespace {

// The keywords of a connection string when libpq is not there to say them
// (as libpq 15 to 17 know them).
constexpr const char* const knownkeywords[] = {
    "service",
    "user",
    "password",
    "passfile",
    "channel_binding",
    "connect_timeout",
    "dbname",
    "host",
    "hostaddr",
    "port",
    "client_encoding",
    "options",
    "application_name",
    "fallback_application_name",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "sslmode",
    "sslnegotiation",
    "sslcompression",
    "sslcert",
    "sslkey",
    "sslcertmode",
    "sslpassword",
    "sslrootcert",
    "sslcrl",
    "sslcrldir",
    "sslsni",
    "requirepeer",
    "require_auth",
    "ssl_min_protocol_version",
    "ssl_max_protocol_version",
    "gssencmode",
    "krbsrvname",
    "gsslib",
    "gssdelegation",
    "replication",
    "target_session_attrs",
    "load_balance_hosts",
};

// libpq reads a blank as isspace does in the C locale.
bool pgblank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The length of target's "postgresql://" or "postgres://", in any case; 0
// when it begins with neither.
std::size_t schemelength(const std::string& target) {
    for (std::string_view scheme : {std::string_view("postgresql://"), std::string_view("postgres://")}) {
        if (target.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            char c = target[i];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == scheme[i];
        }
        if (same) return scheme.size();
    }
    return 0;
}

// Whether target holds "password", in any case, with '=' after it (blanks
// between them allowed, as libpq allows them).
bool holdspassword(const std::string& target) {
    constexpr std::string_view word = "password";
    for (std::size_t at = 0; at + word.size() <= target.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size()) {
            char c = target[at + i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != word[i]) break;
            ++i;
        }
        if (i < word.size()) continue;
        std::size_t j = at + word.size();
        while (j < target.size() && pgblank(target[j])) ++j;
        if (j < target.size() && target[j] == '=') return true;
    }
    return false;
}

}  // namespace

bool pgkeyword(const std::string& word) {
    static const std::vector<std::string> known = [] {
        std::vector<std::string> all = pgkeywords();
        if (all.empty()) all.assign(std::begin(knownkeywords), std::end(knownkeywords));
        return all;
    }();
    return std::find(known.begin(), known.end(), word) != known.end();
}

std::vector<kvpair> kvpairs(const std::string& s, std::size_t& stop) {
    std::vector<kvpair> out;
    std::size_t i = 0, n = s.size();
    for (;;) {
        while (i < n && pgblank(s[i])) ++i;
        stop = i;
        if (i == n) return out;
        kvpair p;
        p.from = i;
        while (i < n && s[i] != '=' && !pgblank(s[i])) ++i;
        p.key = s.substr(p.from, i - p.from);
        while (i < n && pgblank(s[i])) ++i;
        if (i == n || s[i] != '=') return out;
        ++i;
        while (i < n && pgblank(s[i])) ++i;
        p.valuefrom = i;
        if (i < n && s[i] == '\'') {
            for (++i;; ++i) {
                if (i == n) return out;  // an unterminated quoted string
                if (s[i] == '\\') {
                    if (++i == n) return out;
                    p.value += s[i];
                } else if (s[i] == '\'') {
                    ++i;
                    break;
                } else {
                    p.value += s[i];
                }
            }
        } else {
            for (; i < n && !pgblank(s[i]); ++i) {
                if (s[i] == '\\' && ++i == n) break;
                p.value += s[i];
            }
        }
        p.to = i;
        out.push_back(std::move(p));
    }
}

targetkind kindof(const std::string& target) {
    if (schemelength(target) > 0) return targetkind::pg;
    // The first keyword settles it: what follows is libpq's to read.
    std::size_t i = 0;
    while (i < target.size() && pgblank(target[i])) ++i;
    std::size_t k = i;
    while (k < target.size() && target[k] != '=' && !pgblank(target[k])) ++k;
    std::size_t eq = k;
    while (eq < target.size() && pgblank(target[eq])) ++eq;
    if (eq < target.size() && target[eq] == '=' && pgkeyword(target.substr(i, k - i))) return targetkind::pg;
    if (target.empty()) return targetkind::empty;
    if (holdspassword(target)) return targetkind::refused;
    return targetkind::sqlite;
}

bool ispg(const std::string& target) { return kindof(target) == targetkind::pg; }

std::string pgconninfo(const std::string& target) {
    std::size_t n = schemelength(target);
    std::string out = target;
    for (std::size_t i = 0; i < n; ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
    }
    return out;
}

namespace {

std::string percentdecoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

namespace {

// Where the user part of a URI ends: the last '@' after the scheme that
// stands before the first '=' (an '@' in a parameter value, user=a@b, is no
// user part), or npos. A password written without its percent escapes may
// hold '/', '?' or '@', so the first '/' is no end.
std::size_t userend(const std::string& target, std::size_t start) {
    std::size_t eq = target.find('=', start);
    std::size_t at = target.rfind('@', eq == std::string::npos ? std::string::npos : eq);
    return at != std::string::npos && at >= start ? at : std::string::npos;
}

}  // namespace

namespace {

// Whether a pair of a connection string may hold a password: the password's
// own, and one of a keyword libpq does not know (a misspelt "password").
bool secretpair(const kvpair& p) { return p.key == "password" || !pgkeyword(p.key); }

// A connection string as it may be shown: its pairs as written but those of
// secretpair, and "..." for a rest that libpq cannot read.
std::string shownpairs(const std::string& target) {
    std::size_t stop = 0;
    std::string out;
    for (const kvpair& p : kvpairs(target, stop)) {
        if (!secretpair(p)) out += (out.empty() ? "" : " ") + target.substr(p.from, p.to - p.from);
    }
    if (stop < target.size()) out += out.empty() ? "..." : " ...";
    return out;
}

// The secrets of a connection string: the value of each secretpair as
// libpq reads it and as written; and where libpq cannot read the rest
// after one (a password with a blank, not quoted), the words of that rest,
// since libpq's message quotes the word it stopped at.
void pairsecrets(const std::string& target, std::vector<std::string>& out) {
    std::size_t stop = 0;
    bool secret = false;
    for (const kvpair& p : kvpairs(target, stop)) {
        if (!secretpair(p)) continue;
        secret = true;
        out.push_back(p.value);
        out.push_back(target.substr(p.valuefrom, p.to - p.valuefrom));
    }
    std::string rest = target.substr(stop);
    if (!secret && !holdspassword(rest)) return;
    for (std::size_t from = 0; from < rest.size();) {
        std::size_t end = from;
        while (end < rest.size() && !pgblank(rest[end])) ++end;
        if (end - from >= 2) out.push_back(rest.substr(from, end - from));
        from = end + 1;
    }
}

}  // namespace

std::string shown(const std::string& target) {
    if (!ispg(target)) return target;
    if (schemelength(target) == 0) return shownpairs(target);
    std::size_t start = target.find("://") + 3;
    std::size_t at = userend(target, start), rest = start;
    std::string out = target.substr(0, start);
    if (at != std::string::npos) {
        std::size_t colon = target.find(':', start);
        out += target.substr(start, (colon < at ? colon : at) - start);
        rest = at;
    }
    std::size_t q = target.find('?', rest);
    out += target.substr(rest, q == std::string::npos ? std::string::npos : q - rest);
    if (q == std::string::npos) return out;
    std::string params;
    std::size_t from = q + 1;
    while (from <= target.size()) {
        std::size_t amp = target.find('&', from);
        if (amp == std::string::npos) amp = target.size();
        std::string p = target.substr(from, amp - from);
        std::string key = percentdecoded(p.substr(0, p.find('=')));
        if (key != "password" && !p.empty()) params += (params.empty() ? "" : "&") + p;
        from = amp + 1;
    }
    return params.empty() ? out : out + "?" + params;
}

std::vector<std::string> secrets(const std::string& target) {
    std::vector<std::string> out;
    if (!ispg(target)) return out;
    auto add = [&](const std::string& pw) {
        if (pw.empty()) return;
        out.push_back(pw);
        out.push_back(percentdecoded(pw));
        // A password that libpq cuts at one of these signs shows up in pieces.
        if (pw.find_first_of("/?:@") == std::string::npos) return;
        for (std::size_t from = 0; from < pw.size();) {
            std::size_t cut = pw.find_first_of("/?:@", from);
            if (cut == std::string::npos) cut = pw.size();
            if (cut - from >= 2) {
                out.push_back(pw.substr(from, cut - from));
                out.push_back(percentdecoded(out.back()));
            }
            from = cut + 1;
        }
    };
    std::size_t start = schemelength(target);
    if (start == 0) {
        pairsecrets(target, out);
        out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    } else {
        std::size_t at = userend(target, start), rest = start;
        if (at != std::string::npos) {
            std::size_t colon = target.find(':', start);
            if (colon < at) add(target.substr(colon + 1, at - colon - 1));
            rest = at;
        }
        for (std::size_t q = target.find('?', rest); q != std::string::npos; q = target.find('&', q + 1)) {
            std::size_t amp = target.find('&', q + 1);
            std::string p = target.substr(q + 1, amp == std::string::npos ? std::string::npos : amp - q - 1);
            std::size_t eq = p.find('=');
            if (eq != std::string::npos && percentdecoded(p.substr(0, eq)) == "password") add(p.substr(eq + 1));
        }
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string redacted(std::string msg, const std::vector<std::string>& hidden) {
    for (const std::string& h : hidden) {
        if (h.empty()) continue;
        for (std::size_t p = 0; (p = msg.find(h, p)) != std::string::npos; p += 3) msg.replace(p, h.size(), "***");
    }
    return msg;
}

}  // namespace catadb
