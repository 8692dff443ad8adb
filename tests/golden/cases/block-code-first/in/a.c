int x;
/* HEADER: ZEB123.04; */
