/* HEADER: ZEB101.07;
TITLE: Line sorter;
DATE: 3/5/86                                                                                                                                                                                                                                                    ;
CRC: 1A2B;
*/
