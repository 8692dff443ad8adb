/* HEADER:; */
