/* Holds a single letter, with no comment and so no header. */
x
