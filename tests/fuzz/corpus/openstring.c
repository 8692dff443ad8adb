/* HEADER: ZEB200.01;
DESCRIPTION: "line
line
line
line
line
line
line
line
line
line
line
line
line
line
line
line
line
