/* HEADER:  ZEB150.01; */
int a;
