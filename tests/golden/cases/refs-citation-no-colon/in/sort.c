/* HEADER: ZEB101.07;
TITLE: Line sorter;
REFERENCES: AUTHORS: B. Scholar; TITLE: "Sorting"; CITATION "Journal" ENDREF;
CRC: 1A2B;
*/
