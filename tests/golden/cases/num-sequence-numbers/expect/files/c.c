/* HEADER:  ZEB150.03; TITLE: Sort; */
int x;

