/*
 * libFuzzer entry point: one event record through the decoder and both
 * output forms (fuzz_inputs.h).
 */
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	(void)morvo_fuzz::fuzz_record({data, size});
	return 0;
}
