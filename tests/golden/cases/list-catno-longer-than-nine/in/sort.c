/* HEADER: ZEB1234.04;
TITLE: Line sorter;
*/
