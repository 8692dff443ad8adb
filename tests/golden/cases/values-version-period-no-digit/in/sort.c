/* HEADER: ZEB101.07;
TITLE: Line sorter;
VERSION: 1.;
DATE: 3/5/86;
*/
