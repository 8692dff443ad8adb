/* HEADER: ZEB101.07;
TITLE: Line sorter;
CRC: 1A2B;
DATE: 3/5/86;
*/
