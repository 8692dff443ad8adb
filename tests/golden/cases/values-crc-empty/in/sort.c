/* HEADER: ZEB101.07;
TITLE: Line sorter;
CRC: ;
DATE: 3/5/86;
*/
