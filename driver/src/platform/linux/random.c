/*
 * The kernel's random source (see platform/random.h): get_random_bytes,
 * from the module's init in process context.
 */
#include <linux/random.h>

#include "shim.h"
#include "platform/random.h"

void plat_get_random_bytes(void *buf, plat_size n)
{
	get_random_bytes(buf, n);
}
