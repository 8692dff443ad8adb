// REFERENCES: a list of references, each AUTHORS: list; TITLE: "..."; and
// CITATION: "...", separated by ';' and closed by ENDREF.
#include "check/check.h"

#include "lex/lex.h"

namespace catalist {

// Reads references in turn for as long as ';' follows one, then requires ENDREF and returns the
// token after it. Authors, title and citation are listed as they are read, so a reference refused
// at its citation has already listed its authors and title.
std::int16_t scanrefs() {
    for (;;) {
        if (scanref() != -1) hdrerror(40, "Reference poorly formed");
        if (scantoken() != T_SEMI) break;
    }
    if (lasttok != T_ENDREF) hdrerror(41, "List of references must end with ENDREF keyword");
    return scantoken();
}

std::int16_t scanref() {
    auto fail = [](int code, const char* msg) -> std::int16_t {
        printerror(code, msg);
        return 0;
    };
    std::int16_t tok = scantoken();
    // Reached by "; ENDREF", since a ';' makes scanrefs ask for another reference.
    if (tok == T_ENDREF) return fail(50, "ENDREF may not follow a : or ;");
    if (tok != T_AUTHORS) return fail(50, "reference must begin with AUTHORS:");
    if (scantoken() != T_COLON) return fail(54, "AUTHOR keyword must be followed by colon");
    if (scanlist(T_REFAUTHORS) != -1) return fail(51, "Bad reference list");
    // scanlist has already read the token that ended the list, so lasttok is tested here; another
    // scantoken would skip the ';'.
    if (lasttok != T_SEMI) return fail(52, "Authors in reference must end with semicolon");
    if (scantoken() != T_TITLE) return fail(52, "Title must follow authors in reference");
    if (scantoken() != T_COLON) return fail(53, "TITLE keyword must be followed by colon");
    if (scanstring(T_REFTITLE) == T_TOOLONG) return fail(55, "title in reference too long--missing end quote?");
    if (scantoken() != T_SEMI) return fail(56, "title must end with semicolon in reference");
    if (scantoken() != T_CITATION) return fail(57, "CITATION must follow title in reference");
    if (scantoken() != T_COLON) return fail(58, "Colon must follow keyword CITATION in reference");
    // The ';' or ENDREF after the closing quote stays unread for scanrefs.
    if (scanstring(T_CITETEXT) == T_TOOLONG) return fail(59, "Citation too long -- missing end quote?");
    return -1;
}

}  // namespace catalist
