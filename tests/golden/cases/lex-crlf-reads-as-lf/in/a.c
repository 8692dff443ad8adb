/* HEADER: ZEB123.04;
TITLE: X
;
*/
