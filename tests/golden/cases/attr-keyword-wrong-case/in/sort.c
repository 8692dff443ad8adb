/* HEADER: ZEB101.07;
TITLE: Line sorter;
Version: 1.20;
*/
