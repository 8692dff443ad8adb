/* HEADER: ZEB99.11;
TITLE: Calendar;
DATE: 13/5/86;
*/
