/* HEADER: ZEB101.10;
TITLE: Tab expander;
VERSION: 123.4;
DATE: 3/5/86;
*/
int expand(void);
