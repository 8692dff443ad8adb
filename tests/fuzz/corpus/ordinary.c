/* just a comment */
/* HEADER: ZEB1.1; */
