/* HEADER: ZEB123.04 old: "x", y; */
