/* HEADER: ZEB101.07;
TITLE: Line sorter;
CRC: 12g;
*/
