/* HEADER: ZEB101.07;
TITLE: Line sorter;
VERSION: 1.20;
DATE: 3/5/86;
DESCRIPTION: "Sorts the lines of a text file
in ascending order.";
KEYWORDS: sort, text;
SYSTEM: MS-DOS;
FILENAME: SORT.C;
WARNINGS: "none";
CRC: 1A2B;
SEE-ALSO: merge.c, uniq.c;
AUTHORS: A. Writer;
COMPILERS: cc;
REFERENCES: AUTHORS: B. Scholar; TITLE: "Sorting methods";
CITATION: "Journal of Examples, vol. 3" ENDREF;
*/
int main(void) { return 0; }
