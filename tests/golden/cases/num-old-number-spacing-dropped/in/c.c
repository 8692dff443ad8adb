/* HEADER:
  ZEB123.04
; */
