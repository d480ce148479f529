/*
 * Fillers of the recorder's own events: the sampling markers and the
 * CPU-hotplug notice. Probe context; see filler_helpers.h.
 */
#include "fillers.h"
#include "filler_helpers.h"

int f_sched_drop(FillerArgs *args)
{
	return push_int(args, PLAT_READ_ONCE(args->settings->sampling_ratio));
}

int f_cpu_hotplug_e(FillerArgs *args)
{
	/* The recorder carries the CPU number and the action in the two
	 * task-pointer slots of the context kind. */
	return push_ints(args, (uptr)event_context_first(args), (uptr)event_context_second(args));
}
