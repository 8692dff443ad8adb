/* HEADER: ZEB101.07;
TITLE: abcdefghijklmnopqrstuvwxyzabcdefghijklmn;
*/
