/* HEADER: ZEB101.07;
TITLE: Line sorter;
DATE: 12/31/- 5;
CRC: 1A2B;
*/
