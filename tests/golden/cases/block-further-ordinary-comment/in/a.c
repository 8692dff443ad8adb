/* HEADER: ZEB101.01; */
/* plain */
