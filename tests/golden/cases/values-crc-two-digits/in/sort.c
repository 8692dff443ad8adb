/* HEADER: ZEB101.07;
CRC: ab;
*/
