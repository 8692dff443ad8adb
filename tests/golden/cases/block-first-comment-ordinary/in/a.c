/* sorts lines */
/* HEADER: ZEB123.04; */
