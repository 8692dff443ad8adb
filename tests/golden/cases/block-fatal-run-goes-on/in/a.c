/* HEADER: ZEB101.01; junk */
