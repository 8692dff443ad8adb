/* HEADER: ZEB101.07;
KEYWORDS: sort,
  text
files;
*/
