/* HEADER: ZEB101.07;
DESCRIPTION: "Sorts the lines
 	  in ascending order.";
*/
