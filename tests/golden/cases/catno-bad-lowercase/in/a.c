/* HEADER: zeb123.04; */
