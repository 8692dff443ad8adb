/*
 * A C source without a header block, so scanheader returns 0.
 */
#include <stdlib.h>
int nohdr;
