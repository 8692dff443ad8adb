/* HEADER: ZEB123.04; junk */
