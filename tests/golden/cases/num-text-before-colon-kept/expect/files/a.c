
  
   /*   HEADER   :  ZEB150.01; TITLE: x; */

