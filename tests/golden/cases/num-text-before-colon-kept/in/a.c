
  
   /*   HEADER   :ZEB123.04; TITLE: x; */
