/* HEADER: ZEB101.07;
TITLE: Line sorter;
SEE-ALSO: merge.c,;
*/
