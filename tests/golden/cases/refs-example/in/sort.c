/* HEADER: ZEB101.07;
REFERENCES: AUTHORS: B. Scholar, C. Critic; TITLE: "Sorting methods";
CITATION: "Journal of Examples,
vol. 3";
AUTHORS: D. Reader; TITLE: "Merging"; CITATION: "Notes" ENDREF;
*/
