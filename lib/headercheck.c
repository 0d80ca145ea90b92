/* Compiled as C99 with every warning: the public header must stay C. */
#include "orvane.h"

int orvane_headercheck(void);

int orvane_headercheck(void)
{
	return ORVANE_OK;
}
