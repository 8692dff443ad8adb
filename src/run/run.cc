// The run driver: usage, options, the list file, the loop over the files of
// every specification and the end of the list file. Owns nummode, volume and
// fileseq; sets the run-wide flags.
#include "run/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/ahead.h"
#include "check/check.h"
#include "lex/lex.h"
#include "list/format.h"
#include "num/num.h"

namespace catalist {

std::int16_t nummode = 0;
std::int16_t volume = 0;
std::int16_t fileseq = 0;

namespace {

constexpr const char* usage[] = {
    "USAGE:  catalist [-o<filespec>] [-t] [-d] [-nd] {<inpathspec>} \n\n",
    "   function:    Normally used to extract header information\n",
    "                from the files in inpathspec, reformatting the\n",
    "                information in a fixed field format suitable\n",
    "                for input to a relational database. The formatted\n",
    "                output defaults to 'hdrout' on the current drive.\n\n",
    "   options:     -o  use filespec for the list file name.\n",
    "                -t  test only...checks syntax with no listing\n",
    "                -n  number mode. Generates sequential file numbers\n",
    "                    for all files on the disk. d is used as the\n",
    "                    volume number. Headers consisting of only a \n",
    "                    filename are generated for all files which don't\n",
    "                    have a header. These are written to the list\n",
    "                    file. Automatically sets -t, that is, since\n",
    "                    the list file is being used to capture headers\n",
    "                    no attempt is made to generate normal output.\n",
    "                -d  debug...prints trace info to stdout.\n",
};

inline constexpr int DUMPCHARS = 159;  // characters of a file shown under -d
// A read that failed ends the data early; the file is then not judged by it alone.
constexpr const char* READERROR = " ...could not read the file";

// The -n value by the rules of "%d": an empty value leaves volume as it was,
// one without a digit after its optional sign makes it 0.
void scanvolume(const char* text) {
    std::size_t end = std::strlen(text);
    std::size_t pos = skipscanblanks(text, end, 0);
    if (pos == end) return;
    std::int16_t v = 0;
    scannum(text, end, pos, v);
    volume = v;
}

// The names of the files that spec matches, sorted by their bytes; none when
// nothing matches, the directory cannot be read or the list cannot be built.
namelist expandspec(const std::string& spec) {
    try {
        return dirfind(spec);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string listshown;  // the list file's name as the reports show it

// Ends the run when the console or the list file could not be written, with
// the system's reason: a run that lost output must not end as a clean one.
void checkwrites() {
    if (consoleerr != 0) fatal("write to standard output failed: %s", std::strerror(consoleerr));
    if (disopen(listfile) && listfile.error)
        fatal("write of list file %s failed: %s", listshown.c_str(), std::strerror(listfile.err));
}

// The normal end of a run: status 0 once everything written reached its file.
int cleanend() {
    flushconsole();
    checkwrites();
    return 0;
}

// The start of a file's part: its console line (upper-cased, in shown) and
// the -d dump. False when the file cannot be opened, which the line says.
// listed: the directory listed it as a regular file, which a check opens in
// fewer system calls (numbering opens every file as before).
bool openone(const std::string& path, std::string& shown, bool listed) {
    shown = path;
    upcase(shown);
    sayc('\n');  // "\n%s", printed for every file
    sayraw(shown.data(), shown.size());
    if ((listed && nummode == 0 ? dopenlisted(srcfile, path) : dopen(srcfile, path)) != 0) {
        say(" ...Can't open ");
        return false;
    }
    if (debug != 0) {
        sayc('\n');
        for (int i = 0; i < DUMPCHARS; ++i) sayc(dgetc(srcfile));
        drewind(srcfile);
    }
    return true;
}

// One file of a specification, by its path and its name part: its console
// line, the -d dump and the header check (listed: as openone's).
void onefile(const std::string& path, bool listed) {
    std::string shown;
    if (!openone(path, shown, listed)) return;
    scanheader();
    if (srcfile.error) say(READERROR);
    dclose(srcfile);
}

// A file's part at its turn in a numbering run (num.h's numwork): its line,
// the -d dump and the header check, then the list-file line of a file without
// a header; true, with srcfile open, for a file with one to renumber.
bool numone(const std::string& path, const std::string& name, dosout& list, std::int16_t& seq) {
    std::string shown;
    if (!openone(path, shown, false)) return false;
    fileseq = wrap16(static_cast<std::uint32_t>(fileseq) + 1);
    std::int16_t hashead = scanheader();
    if (srcfile.error) {  // what was read may not be the file: neither renumber nor list it
        dclose(srcfile);
        say("%s, file left unchanged", READERROR);
    } else if (hashead == -1 && samenode(dstat(srcfile), dstat(listfile))) {
        // The list file, once its generated lines reach the disk, has a
        // header of its own; renumbering it would cut off the list.
        dclose(srcfile);
        say(" ...is the list file, left unchanged");
    } else if (hashead == -1) {
        seq = fileseq;
        return true;
    } else {
        dclose(srcfile);
        // A line end or a 0x1A in the name would break the list file's
        // line, or end its data early, for every reader.
        if (name.find_first_of("\n\r\x1A") != std::string::npos)
            say(" ...name holds a line end or 0x1A, no list-file line written");
        else
            dprintf(list, NUMLINE, volume, fileseq, shown.c_str() + (path.size() - name.size()));
    }
    return false;
}

// What the driver tells a worker of a file besides its path and name.
struct fileasked {
    bool listed = false;  // listed as a regular file (openone's listed)
};
using filepool = aheadpool<fileasked>;
using filestep = aheadstep<fileasked>;

// What a worker does with a file checked ahead: what the run would do at its turn.
void checkahead(filestep& s) { onefile(s.path, s.result.listed); }

// Prints the oldest step checked ahead, as the run prints a file at its turn.
void printahead(filepool& p) {
    filestep& s = aheadtake(p);
    sayraw(s.text.data(), s.text.size());
    dputraw(s.list.data(), s.list.size(), listfile);
    checkwrites();
}

// The slot of the next step, first printing what is done when the window is full.
filestep& slotahead(filepool& p) {
    while (!aheadroom(p)) printahead(p);
    return aheadslot(p);
}

// Hands the step of slotahead to the workers and prints what is done.
void putahead(filepool& p) {
    aheadput(p);
    while (aheadready(p)) printahead(p);
}

// One specification, the run's spec-th: its files in order, at once or, with
// a pool, through the workers.
void onespec(const std::string& typed, std::size_t spec, filepool* pool) {
    std::string shown = typed;
    upcase(shown);
    trace("\nExpanding filespec %s", shown.c_str());
    namelist names = expandspec(typed);
    if (names.empty()) {
        if (pool == nullptr) {
            say("\nNo files match %s", shown.c_str());
            return;
        }
        filestep& s = slotahead(*pool);
        s.path.clear();
        s.name.clear();
        s.text = "\nNo files match " + shown;
        putahead(*pool);
        return;
    }
    std::size_t cut = typed.rfind('/');
    std::size_t dirlen = cut == std::string::npos ? 0 : cut + 1;
    std::string path = typed.substr(0, dirlen);
    std::string name;
    for (std::size_t i = 0; i < names.size(); ++i) {
        name = names[i];
        path.resize(dirlen);
        path += name;
        if (pool == nullptr) {
            if (nummode != 0)
                numfile(spec, i + 1 == names.size(), path, name, numone);
            else
                onefile(path, names.listedregular(i));
            checkwrites();
            continue;
        }
        filestep& s = slotahead(*pool);
        s.path = path;
        s.name = name;
        s.result.listed = names.listedregular(i);
        putahead(*pool);
    }
}

// The one-thread rule (base/runwide.h gives its reasons): numbering, the
// traces and fault injection go one file at a time, with no worker.
bool onebyone() { return nummode != 0 || debug != 0 || faultat != 0; }

}  // namespace

void openlist(const std::string& name, const std::string& shown) {
    // The list file is this run's until it ends: a run that finds it held by
    // another ends before it is emptied or any file is read, whatever the
    // path that names it, so that two runs never write into one list file.
    if (dcreatlock(listfile, name) != 0) {
        if (errno == EWOULDBLOCK) fatal("list file %s is in use by another run", shown.c_str());
        fatal("fopen of list file %s failed", shown.c_str());
    }
}

void closeall() {
    numend(true);
    dclose(srcfile);
    if (disopen(listfile)) dclose(listfile);  // what is buffered is written; no 0x1A
    std::fflush(console);
}

int run(int argc, char** argv) {
    if (argc <= 1) {
        for (const char* line : usage) say("%s", line);
        return cleanend();
    }
    std::string listname = "hdrout";
    listshown = "hdrout";
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (arg[0] == '-') {
            std::string typed = arg;
            upcase(arg + 1);
            switch (arg[1]) {
            case 'O':
                listname = typed.substr(2);  // opened as typed, shown upper-cased
                listshown = arg + 2;
                break;
            case 'T':
                testonly = 1;
                break;
            case 'N':
                scanvolume(arg + 2);
                nummode = 1;
                testonly = 1;
                if (volume < 100) {
                    say("\nZEB numbers start at 100!\n");
                    return cleanend();
                }
                break;
            case 'D':
                debug = 1;
                break;
            default:
                say("\nUnrecognized option %s", arg);
                break;
            }
        }
        trace("\nargv[%d] = %s", i, arg);
    }
    bool listing = testonly == 0 || nummode != 0;
    if (listing) {
        // Creating the list file empties it: refuse when it is one of the
        // files to check, before anything is written.
        fileid list = dpathstat(listname);
        for (int i = 1; i < argc && list.valid; ++i)
            if (argv[i][0] != '-' && dirsearchhas(argv[i], list))
                fatal("list file %s is one of the files to check", listshown.c_str());
        openlist(listname, listshown);
    }
    trace("\n open list passed");
    // Files are checked ahead in worker threads, and printed in order, where
    // a run does nothing but check and list.
    std::unique_ptr<filepool> pool;
    unsigned threads = aheadthreads();
    if (threads > 1 && !onebyone()) {
        pool = std::make_unique<filepool>();
        aheadstart(*pool, threads, checkahead);
    }
    std::vector<std::string> specs;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') specs.emplace_back(argv[i]);
    if (nummode != 0) numstart(specs, volume);
    for (std::size_t k = 0; k < specs.size(); ++k) onespec(specs[k], k, pool.get());
    int left = nummode != 0 ? numend(false) : 0;  // NUMLEFT when files were left unchanged
    if (left < 0) checkwrites();                  // a write failed: the run ends here
    if (pool != nullptr)
        while (aheadwaiting(*pool)) printahead(*pool);
    pool.reset();
    if (listing) {
        dprintf(listfile, "%c", 0x1A);
        bool synced = dsync(listfile) == 0;
        int err = listfile.err;
        if (dclose(listfile) != 0 || !synced)
            fatal("write of list file %s failed: %s", listshown.c_str(), std::strerror(err != 0 ? err : listfile.err));
    }
    cleanend();
    return left;
}

}  // namespace catalist
