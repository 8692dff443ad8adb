// The attribute dispatcher: after an attribute keyword, the colon, the value
// through its reader, the list record of a single value, and the ';'.
#include "check/check.h"

#include "lex/lex.h"
#include "list/list.h"

namespace catalist {

namespace {

// A single value: its reader's result, then one record and the next token.
void single(std::int16_t tok, std::int16_t ok, std::int16_t code, const char* msg) {
    if (ok != -1) hdrerror(code, msg);
    listrec(catno.data(), tok, lexval.data());
    scantoken();
}

}  // namespace

std::int16_t isattr(std::int16_t tok) { return (tok >= T_TITLE && tok <= T_REFERENCES) ? T_ATTRIBUTE : 0; }

void scanattr(std::int16_t tok) {
    curfield = tok;
    if (scantoken() != T_COLON) hdrerror(10, "Attribute name must be followed by colon");
    switch (tok) {
    case T_TITLE:
        single(tok, scanitem(), 10, "ITEM must follow TITLE");
        break;
    case T_VERSION:
        single(tok, scanversion(), 11, "version number needed");
        break;
    case T_DATE:
        single(tok, scandate(), 12, "date needed");
        break;
    case T_FILENAME:
        single(tok, scanfilename(), 0, "");
        break;  // every lexeme is a file name
    case T_CRC:
        single(tok, scancrc(), 18, "poorly formed CRC number");
        break;
    case T_DESCRIPTION:
        if (scanstring(tok) == T_TOOLONG) hdrerror(13, "string too long in description");
        scantoken();
        break;
    case T_WARNINGS:
        if (scanstring(tok) == T_TOOLONG) hdrerror(17, "string too long in warning field");
        scantoken();
        break;
    case T_KEYWORDS:
        if (scanlist(tok) != -1) hdrerror(14, "Bad keyword list ");
        break;
    case T_SYSTEM:
        if (scanlist(tok) != -1) hdrerror(15, "Bad System list");
        break;
    case T_SEEALSO:
        if (scanlist(tok) != -1) hdrerror(19, "Bad See-Also list");
        break;
    case T_AUTHORS:
        if (scanlist(tok) != -1) hdrerror(20, "Bad Author list");
        break;
    case T_COMPILERS:
        if (scanlist(tok) != -1) hdrerror(21, "Bad Compiler List");
        break;
    default:  // T_REFERENCES
        scanrefs();
        break;
    }
    if (lasttok != T_SEMI) hdrerror(23, "semi-colons must terminate attributes");
}

}  // namespace catalist
