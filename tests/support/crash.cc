// Test support: the crash states of a recorded run. The run's operations are
// replayed on a model that keeps, for every file, the bytes written and how
// many of them are on disk, and for every name what it points at on disk and
// the changes of names not yet on disk. At each point of the run each name is
// checked in every state it can be in; whole-directory states are built from
// the changes not on disk (all, none, all but one) and, a few of each kind,
// handed to the next run.
#include "support/crash.h"

#include <algorithm>
#include <set>
#include <utility>

namespace catalist {

namespace {

constexpr const char* TEMP = "HDR.$$$";
constexpr const char* BAK = "NUM.BAK";
constexpr std::size_t MAXFAULTS = 20;

struct inode {
    std::string data;
    std::size_t durable = 0;  // the first bytes of data that are on disk
    int owner = -1;           // the name of the file this is, or whose copy it is
};

// One change of names, on disk all together or not at all: each name set to
// a file, or removed (-1). A rename is one change of two names.
struct change {
    std::vector<std::pair<int, int>> sets;
};

enum { NOTHING, HALF, ALL };  // how much of what was written since the last sync is there

std::string dirof(const std::string& name) {
    std::size_t cut = name.rfind('/');
    return cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
}

struct model {
    std::vector<inode> files;
    std::map<std::string, int> ids;
    std::vector<std::string> names;
    std::vector<int> durable, live;       // name -> file on disk, and as the run sees it
    std::vector<change> pending;          // changes of names not yet on disk, in order
    std::vector<std::vector<int>> touch;  // name -> the pending changes that touch it, in order
    std::map<int, int> fds;               // descriptor -> file
    std::vector<int> owners;              // file -> owner, known from an earlier replay

    int name(const std::string& n) {
        auto it = ids.find(n);
        if (it != ids.end()) return it->second;
        int id = static_cast<int>(names.size());
        ids[n] = id;
        names.push_back(n);
        durable.push_back(-1);
        live.push_back(-1);
        touch.emplace_back();
        return id;
    }

    int newfile() {
        files.emplace_back();
        int f = static_cast<int>(files.size()) - 1;
        if (static_cast<std::size_t>(f) < owners.size()) files[f].owner = owners[f];
        return f;
    }

    int fdfile(int fd) const {
        auto it = fds.find(fd);
        return it == fds.end() ? -1 : it->second;
    }

    void add(change c) {
        int at = static_cast<int>(pending.size());
        for (const auto& [n, f] : c.sets) {
            live[n] = f;
            touch[n].push_back(at);
        }
        pending.push_back(std::move(c));
    }

    // The changes of names in dir (every one when dir is null) go on disk.
    void syncnames(const std::string* dir) {
        std::vector<change> keep;
        for (change& c : pending) {
            bool in = true;
            for (const auto& [n, f] : c.sets)
                if (dir != nullptr && dirof(names[n]) != *dir) in = false;
            if (in) {
                for (const auto& [n, f] : c.sets) durable[n] = f;
            } else {
                keep.push_back(std::move(c));
            }
        }
        pending = std::move(keep);
        for (auto& t : touch) t.clear();
        for (std::size_t i = 0; i < pending.size(); ++i)
            for (const auto& [n, f] : pending[i].sets) touch[n].push_back(static_cast<int>(i));
    }

    void seed(const dirfiles& before) {
        for (const auto& [n, bytes] : before) {
            int id = name(n);
            int f = newfile();
            files[f].data = bytes;
            files[f].durable = bytes.size();
            files[f].owner = id;
            durable[id] = live[id] = f;
        }
    }

    // Replays one operation; returns the file a rename moved (-1 for others).
    int apply(const fsop& op) {
        switch (op.kind) {
        case 'c': {
            int f = newfile();
            fds[op.fd] = f;
            add({{{name(op.path), f}}});
            break;
        }
        case 'u':
            fds[op.fd] = newfile();
            break;
        case 'w':
            if (int f = fdfile(op.fd); f >= 0) files[f].data += op.bytes;
            break;
        case 'f':
            if (int f = fdfile(op.fd); f >= 0) files[f].durable = files[f].data.size();
            break;
        case 'F':
            for (inode& x : files) x.durable = x.data.size();
            syncnames(nullptr);
            break;
        case 'd':
            syncnames(&op.path);
            break;
        case 'l':
            add({{{name(op.to), live[name(op.path)]}}});
            break;
        case 'n':
            add({{{name(op.to), fdfile(op.fd)}}});
            break;
        case 'r': {
            int from = name(op.path), to = name(op.to);
            int f = live[from];
            add({{{to, f}, {from, -1}}});
            return f;
        }
        case 'x':
            add({{{name(op.path), -1}}});
            break;
        default:
            break;
        }
        return -1;
    }

    std::size_t length(int f, int v) const {
        const inode& x = files[f];
        if (v == ALL) return x.data.size();
        if (v == HALF) return x.durable + (x.data.size() - x.durable) / 2;
        return x.durable;
    }

    // The name's file when every pending change is on disk but the one
    // numbered omit (-2: all are; -1: none is).
    int valueof(int n, int omit) const {
        if (omit == -2) return live[n];
        if (omit == -1) return durable[n];
        const std::vector<int>& t = touch[n];
        if (t.empty() || t.back() != omit) return live[n];
        if (t.size() < 2) return durable[n];
        for (const auto& [m, f] : pending[t[t.size() - 2]].sets)
            if (m == n) return f;
        return durable[n];
    }
};

std::string describe(std::size_t at, const fsop& op) {
    std::string s = "after operation " + std::to_string(at + 1) + " (" + op.kind;
    if (!op.path.empty()) s += " " + op.path;
    if (!op.to.empty()) s += " -> " + op.to;
    return s + ")";
}

}  // namespace

crashresult explore(const dirfiles& before, const std::vector<fsop>& ops, const std::vector<std::string>& checked,
                    const std::function<std::string(const crashstate&)>& recover, int perkind) {
    crashresult r;
    auto fault = [&r](const std::string& what) {
        if (r.faults.size() < MAXFAULTS) r.faults.push_back(what);
    };

    // A first replay: what each name holds at the run's end, and whose copy
    // each file is (a copy belongs to the name it is renamed to).
    model end;
    end.seed(before);
    std::vector<int> owners;
    for (const fsop& op : ops) {
        int moved = end.apply(op);
        if (op.kind == 'r' && moved >= 0) end.files[moved].owner = end.name(op.to);
    }
    for (const inode& x : end.files) owners.push_back(x.owner);

    model m;
    m.owners = owners;
    m.seed(before);
    std::vector<int> ck;
    std::map<int, std::string> old, fin;
    std::map<int, int> orig;
    for (const std::string& n : checked) {
        int id = m.name(n);
        ck.push_back(id);
        old[id] = before.count(n) != 0 ? before.at(n) : std::string();
        orig[id] = m.durable[id];
        int e = end.ids.count(n) != 0 ? end.live[end.ids.at(n)] : -1;
        if (e < 0) {
            if (r.atend.size() < MAXFAULTS) r.atend.push_back(n + " is gone at the end of the run");
            continue;
        }
        fin[id] = end.files[e].data;
        int d = end.durable[end.ids.at(n)];
        if (d < 0 || end.files[d].data.substr(0, end.files[d].durable) != fin[id])
            if (r.atend.size() < MAXFAULTS)
                r.atend.push_back(n + " is not on disk as the run left it when the run ends");
    }
    int tempid = m.name(TEMP), bakid = m.name(BAK);

    auto content = [&m](int f, int v) { return m.files[f].data.substr(0, m.length(f, v)); };
    std::map<std::string, int>& kinds = r.kinds;

    for (std::size_t at = 0; at < ops.size(); ++at) {
        m.apply(ops[at]);
        // Each checked name in each state it can be in: on disk as it was, or
        // as any pending change set it; its file with each share of its writes.
        for (int n : ck) {
            std::set<int> values{m.durable[n]};
            for (int p : m.touch[n])
                for (const auto& [k, f] : m.pending[p].sets)
                    if (k == n) values.insert(f);
            for (int f : values) {
                if (f < 0) {
                    ++r.namestates;
                    fault(describe(at, ops[at]) + ": " + m.names[n] + " may be gone");
                    continue;
                }
                std::set<std::size_t> lens{m.length(f, NOTHING), m.length(f, HALF), m.length(f, ALL)};
                for (std::size_t len : lens) {
                    ++r.namestates;
                    const std::string& data = m.files[f].data;
                    if (data.compare(0, len, old[n]) == 0 && len == old[n].size()) continue;
                    if (data.compare(0, len, fin[n]) == 0 && len == fin[n].size()) continue;
                    fault(describe(at, ops[at]) + ": " + m.names[n] + " may hold " + std::to_string(len) +
                          " bytes that are neither its old nor its new content");
                }
            }
        }
        // Whole states for the next run, by what the leftovers are.
        int npending = static_cast<int>(m.pending.size());
        for (int omit = -2; omit < npending; ++omit) {
            if (omit == -1 && npending == 0) continue;  // the same as all of them
            for (int v : {NOTHING, HALF, ALL}) {
                ++r.dirstates;
                auto stateof = [&](int n) -> std::string {
                    int f = m.valueof(n, omit);
                    if (f < 0) return "gone";
                    if (f == orig[n]) return "old";
                    return content(f, v) == fin[n] ? "new" : "?";
                };
                std::string key;
                int t = m.valueof(tempid, omit), b = m.valueof(bakid, omit);
                int towner = t >= 0 ? m.files[t].owner : -1, bowner = b >= 0 ? m.files[b].owner : -1;
                if (t < 0) {
                    key = "-";
                } else if (towner < 0 || fin.count(towner) == 0) {
                    key = "other";
                } else {
                    std::string c = content(t, v);
                    key = c.empty()                                  ? "empty"
                          : c == fin[towner]                         ? "whole"
                          : fin[towner].compare(0, c.size(), c) == 0 ? "part"
                                                                     : "other";
                    key += " of a file " + stateof(towner);
                }
                key += ", NUM.BAK ";
                if (b < 0)
                    key += "-";
                else if (bowner < 0 || fin.count(bowner) == 0)
                    key += "other";
                else
                    key += (m.valueof(bowner, omit) == b ? "a second name of a file " : "the old content of a file ") +
                           stateof(bowner);
                if (t >= 0 && b >= 0 && towner == bowner) key += ", both of one file";
                if (key.find('?') != std::string::npos) continue;  // a file lost: told above
                if (kinds[key]++ >= perkind) continue;
                crashstate st;
                std::map<int, std::string> first;  // file -> its first name in the state
                for (std::size_t n = 0; n < m.names.size(); ++n) {
                    int f = m.valueof(static_cast<int>(n), omit);
                    if (f < 0) continue;
                    if (first.count(f) != 0) {
                        st.links[m.names[n]] = first[f];
                        continue;
                    }
                    first[f] = m.names[n];
                    st.files[m.names[n]] = content(f, v);
                }
                ++r.recoveries;
                std::string why = recover(st);
                if (!why.empty()) fault(describe(at, ops[at]) + ", HDR.$$$ " + key + ": " + why);
            }
        }
    }
    return r;
}

}  // namespace catalist
