/* HEADER: ZEB123.04; */x
yzzz