/*
 * Tracepoint attachment and reference counting.
 *
 * A tracepoint is attached while at least one consumer wants it: the first
 * consumer that asks registers the probe, the last one that gives it up
 * unregisters it. The page-fault ids go through the same bookkeeping with
 * no probe behind them. Registration may race with the tracepoint firing on
 * other CPUs; the kernel makes that safe, and once nothing is attached we
 * wait out every probe still running before the hit counters restart.
 *
 * Process context: attachment with g_consumer_mutex held; the lookup of
 * the tracepoints at module load and the clearing at unload, alone.
 */
#include "tracepoints.h"
#include "consumer.h"
#include "params.h"
#include "probes.h"
#include "../platform/log.h"
#include "../platform/tracepoints.h"

const char *const kmod_prog_names[KMOD_PROG_COUNT] = {
	"sys_enter",     "sys_exit",         "sched_process_exit",  "sched_switch",       "page_fault_user",
	"page_fault_kernel", "signal_deliver", "sched_process_fork", "sched_process_exec",
};

constinit u32 g_tracepoints_attached = 0;
constinit u32 g_tracepoints_refs[KMOD_PROG_COUNT] = {};

namespace {

constinit plat_tracepoint *tp_handles[KMOD_PROG_COUNT] = {};

/* The order in which load-time discovery compares names. */
constexpr u32 lookup_order[] = {0, 1, 2, 3, 6, 8, 7};

void *probe_of(u32 id)
{
	switch (id) {
	case TP_SYS_ENTER: return (void *)&syscall_enter_probe;
	case TP_SYS_EXIT: return (void *)&syscall_exit_probe;
	case TP_SCHED_PROCESS_EXIT: return (void *)&syscall_procexit_probe;
	case TP_SCHED_SWITCH: return (void *)&sched_switch_probe;
	case TP_SIGNAL_DELIVER: return (void *)&signal_deliver_probe;
	case TP_SCHED_PROC_FORK: return (void *)&sched_proc_fork_probe;
	case TP_SCHED_PROC_EXEC: return (void *)&sched_proc_exec_probe;
	default: return nullptr;
	}
}

inline bool has_probe(u32 id) { return id != TP_PAGE_FAULT_USER && id != TP_PAGE_FAULT_KERNEL; }

} // namespace

extern "C" void visit_tracepoint(plat_tracepoint *tp, void *)
{
	const char *name = plat_tracepoint_name(tp);
	for (u32 id : lookup_order) {
		if (core_strcmp(name, kmod_prog_names[id]) == 0) {
			tp_handles[id] = tp;
			return;
		}
	}
}

bool find_tracepoints()
{
	plat_for_each_kernel_tracepoint(visit_tracepoint, nullptr);
	for (u32 id : lookup_order)
		if (!tp_handles[id])
			return false;
	return true;
}

plat_tracepoint *tracepoint_handle(u32 id) { return id < KMOD_PROG_COUNT ? tp_handles[id] : nullptr; }

void tracepoints_clear()
{
	for (u32 i = 0; i < KMOD_PROG_COUNT; i++) {
		tp_handles[i] = nullptr;
		g_tracepoints_refs[i] = 0;
	}
	g_tracepoints_attached = 0;
}

void set_consumer_tracepoints(Consumer *consumer, u32 requested)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	if (verbose_on())
		plat_log(PLAT_LOG_INFO, "morvo: consumer %p | requested tp set: %d\n", consumer->owner_task,
			 (int)requested);

	const u32 b = 1u << consumer->id;
	u32 processed = KMOD_PROG_COUNT;
	for (u32 i = 0; i < KMOD_PROG_COUNT; i++) {
		const u32 mask = 1u << i;
		const bool wanted = requested & mask;
		const bool attached = g_tracepoints_attached & mask;

		if (wanted == attached) {
			if (wanted)
				g_tracepoints_refs[i] |= b;
			else
				g_tracepoints_refs[i] &= ~b;
		} else if (wanted) {
			if (g_tracepoints_refs[i] != 0) {
				g_tracepoints_refs[i] |= b;
				continue;
			}
			if (has_probe(i) &&
			    (!tp_handles[i] || plat_tracepoint_probe_register(tp_handles[i], probe_of(i), nullptr) != 0)) {
				plat_log(PLAT_LOG_ERR, "morvo: can't %s the %s tracepoint\n", "attach",
					 kmod_prog_names[i]);
				processed = i + 1;
				break;
			}
			g_tracepoints_attached ^= mask;
			g_tracepoints_refs[i] ^= b;
		} else {
			if (g_tracepoints_refs[i] == b) {
				if (has_probe(i) && tp_handles[i])
					(void)plat_tracepoint_probe_unregister(tp_handles[i], probe_of(i), nullptr);
				g_tracepoints_attached ^= mask;
				g_tracepoints_refs[i] ^= b;
			} else {
				g_tracepoints_refs[i] &= ~b;
			}
		}
	}

	if (g_tracepoints_attached == 0) {
		plat_tracepoint_synchronize();
		tracepoint_hits_reset();
	}

	const u32 processed_mask = processed >= 32 ? ~0u : (1u << processed) - 1;
	const u32 tp_set = (PLAT_READ_ONCE(consumer->tp_set) & ~processed_mask) | (requested & processed_mask);
	PLAT_WRITE_ONCE(consumer->tp_set, tp_set);

	if (verbose_on())
		plat_log(PLAT_LOG_INFO, "morvo: consumer %p | set tp set: %d\n", consumer->owner_task,
			 (int)tp_set);
}
