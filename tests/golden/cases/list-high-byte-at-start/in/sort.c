/* HEADER: ZEB101.07;
DESCRIPTION: "€ marks the line";
*/
