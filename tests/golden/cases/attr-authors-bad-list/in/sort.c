/* HEADER: ZEB101.07;
TITLE: Line sorter;
AUTHORS: A. Writer,,B. Other;
*/
