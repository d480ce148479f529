/* Storage of the module parameters (see params.h). */
#include "params.h"

extern "C" {
constinit bool verbose = false;
constinit unsigned int max_consumers = 5;
constinit unsigned long g_buffer_bytes_dim = 8388608;
}
