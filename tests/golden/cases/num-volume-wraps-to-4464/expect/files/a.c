/* HEADER:  ZEB4464.01; */

