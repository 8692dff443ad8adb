/* HEADER: ZEB101.07;
KEYWORDS: alpha, beta gamma , delta;
*/
