/* HEADER: ZEB123.04; */
int a;old tail
