// The header checker: header blocks and their recovery point, the attribute
// dispatcher, the catalog number and the value readers. The run driver calls
// scanheader once per file; the rest is called from inside the checker.
#pragma once

#include <array>
#include <cstdint>

#include "lex/tokens.h"

namespace catalist {

extern thread_local constinit std::int16_t curfield;       // the field a fatal header error names
extern thread_local constinit std::array<char, 20> catno;  // "ZEB%03d.%02d" of the block being read

// A program that keeps the errors of a check (catadb's scan) points this at
// a function of its own: hdrerror and printerror then call it with the error
// number and the message text exactly as they print it after the number
// ("Header must end with comment delimiter", or "... in title field"), after
// printing it and before anything else is read, so that the source stream's
// read position (dtell) is where the check stood when it found the error.
// Each thread's own; null in catalist, which prints and nothing more.
using errorhook = void (*)(int code, const char* text);
extern thread_local constinit errorhook onerror;

// Prints "\n               %3d: %s in %s field" (or the short form when
// curfield names no field) and abandons the block being read: jumps back to
// the innermost hdrguard of the thread, which returns 0. Called only by the
// readers below, only under hdrguard.
[[noreturn]] void hdrerror(std::int16_t code, const char* msg);
// The recovery point of fatal header errors: runs reader; -1 when it
// returned, 0 when hdrerror abandoned it. Used by scanheader and nextheader
// (and by tests that run one reader). What else reader throws passes on.
std::int16_t hdrguard(void (*reader)());
// A printed-only error, "\n        Error %d: %s"; the check goes on.
void printerror(int code, const char* msg);

// Reads the file's first header block from the start of srcfile, then every
// further block right behind it. -1: the file has a header (also when it was
// abandoned by a fatal error); 0: it has none. Leaves srcfile open.
std::int16_t scanheader();
// A further block: -1 when one was read to its end; 0 when none follows, its
// colon is missing, or it was abandoned.
std::int16_t nextheader();

// T_ATTRIBUTE for the attribute keywords T_TITLE to T_REFERENCES, else 0.
std::int16_t isattr(std::int16_t tok);
// Reads one attribute after its keyword, through its ';'; lists its values;
// raises its fatal errors through hdrerror.
void scanattr(std::int16_t tok);

// Reads the catalog number up to its ';', which is pushed back; stores the
// normal form in catno. Prints errors 72, 74, 75; raises 71 and 73.
void scancatno();

// Single values; -1 accepted (lexval holds the text to list), 0 rejected.
std::int16_t scanversion();   // one lexeme; may print errors 90 to 95
std::int16_t scandate();      // raw text to the ';' (pushed back); may print 55
std::int16_t scancrc();       // a hexadecimal number, listed as "%04X"
std::int16_t scanfilename();  // one lexeme, always accepted

// An item up to ',' or ';' (pushed back) into lexval; -1 for 1 to 40 characters.
std::int16_t scanitem();
// Items separated by ',' and ended by ';', each listed with code; -1, or 0
// after error 30 with the bad item's ',' or ';' unread.
std::int16_t scanlist(std::int16_t code);
// A quoted string of up to 15 lines, each listed with code; -1 when closed,
// T_TOOLONG when still open after its fifteenth line.
std::int16_t scanstring(std::int16_t code);

// References up to ENDREF and the token after it, whose code it returns.
std::int16_t scanrefs();
// One reference: -1 when complete, 0 after its printed error.
std::int16_t scanref();

}  // namespace catalist
