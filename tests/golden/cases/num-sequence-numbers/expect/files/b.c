/* HEADER:  ZEB150.02; TITLE: Sort; */
int x;

