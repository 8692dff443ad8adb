/* HEADER: ZEB101.07;
TITLE: Line sorter;
VERSION: ;
DATE: 3/5/86;
*/
