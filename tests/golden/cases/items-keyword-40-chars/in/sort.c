/* HEADER: ZEB101.07;
KEYWORDS: abcdefghijklmnopqrstuvwxyzabcdefghijklmn;
*/
