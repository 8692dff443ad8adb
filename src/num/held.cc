// Numbering: the console text and the list-file lines of a run held while
// renumbered copies wait for their sync, with the turns that say where each
// file's part ends, so that the batch (num.cc) prints them in the run's order
// as the files are done. Owns the held text, lines and turns.
#include <cstdio>
#include <string>
#include <vector>

#include "base/runwide.h"
#include "num/numint.h"

namespace catalist {

namespace {

inline constexpr std::size_t HELDTURNS = 4096;     // turns held while a copy waits
inline constexpr std::size_t HELDTEXT = 1u << 20;  // console text held while a copy waits

bool holding = false;       // the console writes into text, list lines into list
std::FILE* real = nullptr;  // the console while it is held
std::FILE* mem = nullptr;   // writes into text through sink
textsink sink;
std::string text, list;
std::vector<heldturn> turns;
std::size_t numfrom = NOMARK;  // of the turn going on
dosout heldlist;               // writes the list lines of held turns into list

// Where the held text ends, with what the console buffers.
std::size_t heldtext() {
    std::fflush(mem);
    return text.size();
}

}  // namespace

bool isheld() { return holding; }

void hold() {
    if (holding) return;
    if (mem == nullptr) {
        sink.to = &text;
        mem = opentext(sink, 1 << 14);
        if (mem == nullptr) return;  // then every file goes at its turn
    }
    real = console;
    console = mem;
    dsinkto(heldlist, &list);
    holding = true;
}

void unhold() {
    if (!holding) return;
    std::fflush(mem);
    console = real;
    dsinkto(heldlist, nullptr);
    holding = false;
}

void marknum() { numfrom = heldtext(); }

void endturn(int job) {
    heldturn t;
    t.textend = heldtext();
    dsinkto(heldlist, &list);
    t.listend = list.size();
    t.numfrom = numfrom;
    t.job = job;
    turns.push_back(t);
    numfrom = NOMARK;
}

bool heldfull() { return turns.size() >= HELDTURNS || text.size() >= HELDTEXT; }

const std::vector<heldturn>& heldturns() { return turns; }

std::size_t heldtextsize() { return text.size(); }

std::size_t heldlistsize() { return list.size(); }

// Prints in pieces smaller than any console buffer, so that the console's
// buffer is written out at the same bytes as when the text was written at its
// turn, and a write that fails does so in the same turn.
void putheldtext(std::size_t from, std::size_t to) {
    constexpr std::size_t PIECE = 128;
    for (std::size_t at = from; at < to; at += PIECE) sayraw(text.data() + at, to - at < PIECE ? to - at : PIECE);
}

void putheldlist(std::size_t from, std::size_t to) { dputraw(list.data() + from, to - from, listfile); }

void dropheld() {
    turns.clear();
    text.clear();
    list.clear();
    numfrom = NOMARK;
}

dosout& numlist() { return holding ? heldlist : listfile; }

}  // namespace catalist
