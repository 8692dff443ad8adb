/* HEADER:  ZEB150.01; */x
y
