/* HEADER: ZEB101.08;
TITLE: Word counter;
VERSION: 2.1;
*/
/* HEADER: ZEB101.09;
TITLE: Word counter, library part;
KEYWORDS: count, , words;
*/
