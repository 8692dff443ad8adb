/* HEADER:  ZEB150.01; TITLE: Sort; */
int x;

