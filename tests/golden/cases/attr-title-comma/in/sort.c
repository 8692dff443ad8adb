/* HEADER: ZEB101.07;
TITLE: Sort, merge;
VERSION: 1.20;
*/
