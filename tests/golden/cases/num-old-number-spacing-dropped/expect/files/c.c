/* HEADER:  ZEB150.03; */

