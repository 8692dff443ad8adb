/* HEADER: zeb1.2x; TITLE: T; */
