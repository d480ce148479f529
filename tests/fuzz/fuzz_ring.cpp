/*
 * libFuzzer entry point: two rings whose shared pages hold the input, read
 * by the live stream, every event decoded and printed (fuzz_inputs.h).
 */
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	(void)morvo_fuzz::fuzz_ring({data, size});
	return 0;
}
