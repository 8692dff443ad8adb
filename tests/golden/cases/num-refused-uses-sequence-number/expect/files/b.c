/* HEADER:  ZEB150.02; */

