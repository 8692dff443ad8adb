/* An ordinary comment, not a header. */
int plain;
