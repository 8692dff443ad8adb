/* HEADER: ZEB123.04; CRC: 1a2b; junk */
