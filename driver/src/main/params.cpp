/* Storage of the module parameters (see params.h). */
#include "params.h"
#include "module_info.h"

extern "C" {
constinit bool verbose = false;
constinit bool capture_32bit = MORVO_DEFAULT_CAPTURE_32BIT;
constinit unsigned int max_consumers = MORVO_DEFAULT_MAX_CONSUMERS;
constinit unsigned long g_buffer_bytes_dim = MORVO_DEFAULT_BUFFER_BYTES_DIM;
}
