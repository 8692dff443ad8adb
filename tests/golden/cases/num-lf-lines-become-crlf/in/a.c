/* HEADER: ZEB123.04; */
int a;

int b;
