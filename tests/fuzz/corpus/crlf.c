/* HEADER: ZEB120.03;
TITLE: Crlf lines;
DATE: 12/31/99;
CRC: 0x;
*/
