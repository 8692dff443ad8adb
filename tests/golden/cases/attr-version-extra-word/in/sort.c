/* HEADER: ZEB101.07;
TITLE: Line sorter;
VERSION: 1.20 beta;
*/
