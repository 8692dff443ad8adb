/* HEADER: ZEB101.07;
REFERENCES: AUTHORS: B. Scholar; TITLE: Sorting methods"; CITATION: "Journal" ENDREF;
CRC: 1A2B;
*/
