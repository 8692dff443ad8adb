/* HEADER: ZEB102.01;
KEYWORDS: alpha, beta gamma , delta;
AUTHORS: A. Writer, , C. Critic;
*/
