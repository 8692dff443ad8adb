/* HEADER: ZEB101.07;
KEYWORDS: a:b, "q";
*/
