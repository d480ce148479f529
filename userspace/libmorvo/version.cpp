/*
 * The library's version and its error messages.
 *
 * Constant data; safe from any thread.
 */
#include <cstring>

#include "morvo.h"

#define MORVO_STR2(x) #x
#define MORVO_STR(x) MORVO_STR2(x)

extern "C" {

unsigned morvo_lib_version(void)
{
	return MORVO_LIB_VERSION;
}

const char *morvo_lib_version_string(void)
{
	return MORVO_STR(MORVO_LIB_VERSION_MAJOR) "." MORVO_STR(MORVO_LIB_VERSION_MINOR) "." MORVO_STR(
		MORVO_LIB_VERSION_PATCH);
}

const char *morvo_strerror(int err)
{
	if (err >= 0)
		return "Success";
	/* The description table of the C library: constant strings, unlike
	 * strerror()'s buffer. */
	const char *d = strerrordesc_np(-err);
	return d ? d : "Unknown error";
}

} // extern "C"
