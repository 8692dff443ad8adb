/* HEADER:  ZEB150.01; */

