/* HEADER: ZEB101.07;
TITLE: Line sorter;
CRC: g12;
DATE: 3/5/86;
*/
