/* HEADER: ZEB101.07;
WARNINGS: "Needs 64K
of memory";
SEE-ALSO: merge.c, uniq.c;
COMPILERS: CI-C86;
*/
