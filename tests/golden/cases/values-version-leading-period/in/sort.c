/* HEADER: ZEB101.07;
TITLE: Line sorter;
VERSION: .5;
DATE: 3/5/86;
*/
