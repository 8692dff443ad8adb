/* HEADER: ZEB101.07;
VERSION: 1.20;
TITLE: abcdefghijklmnopqrstuvwxyzabcdefghijklmnx;
*/
