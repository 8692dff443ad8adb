/* HEADER: ZEB123.04; TITLE: Sort; */
int x;
