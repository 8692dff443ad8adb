/* HEADER: Z E	B
 123.
 4; */
