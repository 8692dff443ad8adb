/* HEADER: ZEB-5/x; */
