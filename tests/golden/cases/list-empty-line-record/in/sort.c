/* HEADER: ZEB101.07;
DESCRIPTION: "first

third";
*/
