/* header: ZEB123.04; */
