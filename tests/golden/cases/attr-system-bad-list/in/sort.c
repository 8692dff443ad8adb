/* HEADER: ZEB101.07;
TITLE: Line sorter;
SYSTEM: MS-DOS, ;
*/
