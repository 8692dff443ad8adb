/* HEADER: ZEB101.01; */
int x;
/* HEADER: ZEB101.02; */
