/* HEADER: ZEB101.07;
TITLE: Line sorter;
KEYWORDS: sort,,text;
*/
