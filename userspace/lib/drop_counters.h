/*
 * The drop counters of a ring (RingInfo, n_drops_buffer to n_preemptions)
 * as one named table: the labels every report uses (exit summary, --stats,
 * loss records, capture files), and what counts as an event lost.
 *
 * An event is lost when the driver counted it in n_drops_buffer (no room,
 * or a filler that failed), n_drops_page_fault or n_preemptions. The ten
 * per-category counters between n_drops_buffer and n_drops_page_fault only
 * refine n_drops_buffer.
 *
 * Constant data and pure functions; the loads are relaxed single reads of
 * counters the producer increments concurrently.
 */
#ifndef MORVO_USER_DROP_COUNTERS_H
#define MORVO_USER_DROP_COUNTERS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "morvo_abi.h"

namespace morvo {

struct DropCounter {
	const char *label;
	uint64_t RingInfo::*field;
};

/* In RingInfo order; capture files store loss records in this order. */
constexpr DropCounter DROP_COUNTERS[] = {
	{"dr_buf", &RingInfo::n_drops_buffer},
	{"dr_buf_clone_fork_x", &RingInfo::n_drops_clone_fork_exit},
	{"dr_buf_execve_x", &RingInfo::n_drops_execve_exit},
	{"dr_buf_connect_e", &RingInfo::n_drops_connect_enter},
	{"dr_buf_connect_x", &RingInfo::n_drops_connect_exit},
	{"dr_buf_open_e", &RingInfo::n_drops_open_enter},
	{"dr_buf_open_x", &RingInfo::n_drops_open_exit},
	{"dr_buf_dir_file_x", &RingInfo::n_drops_dir_file_exit},
	{"dr_buf_other_x", &RingInfo::n_drops_other_exit},
	{"dr_buf_close_exit", &RingInfo::n_drops_close_exit},
	{"dr_buf_proc_exit", &RingInfo::n_drops_proc_exit},
	{"dr_pf", &RingInfo::n_drops_page_fault},
	{"preemptions", &RingInfo::n_preemptions},
};
constexpr size_t DROP_COUNTER_COUNT = sizeof(DROP_COUNTERS) / sizeof(DROP_COUNTERS[0]);
/* Indexes of the three counters that make up "lost", and the refinements. */
constexpr size_t DROP_BUFFER = 0;
constexpr size_t DROP_FIRST_CATEGORY = 1;
constexpr size_t DROP_LAST_CATEGORY = 10;
constexpr size_t DROP_PAGE_FAULT = 11;
constexpr size_t DROP_PREEMPTION = 12;
/* The buffer drops no category names, in a loss record's breakdown. */
constexpr const char *DROP_UNCATEGORIZED_LABEL = "dr_buf_uncategorized";

static_assert(DROP_COUNTER_COUNT == 13, "RingInfo has 13 drop counters");
static_assert(__builtin_offsetof(RingInfo, n_preemptions) - __builtin_offsetof(RingInfo, n_drops_buffer) ==
		      8 * (DROP_COUNTER_COUNT - 1),
	      "the drop counters are contiguous in RingInfo");

struct DropCounts {
	uint64_t v[DROP_COUNTER_COUNT] = {};

	uint64_t lost() const { return v[DROP_BUFFER] + v[DROP_PAGE_FAULT] + v[DROP_PREEMPTION]; }
	DropCounts operator-(const DropCounts &o) const
	{
		DropCounts d;
		for (size_t k = 0; k < DROP_COUNTER_COUNT; k++)
			d.v[k] = v[k] - o.v[k];
		return d;
	}
	DropCounts &operator+=(const DropCounts &o)
	{
		for (size_t k = 0; k < DROP_COUNTER_COUNT; k++)
			v[k] += o.v[k];
		return *this;
	}
	bool operator==(const DropCounts &o) const = default;
};

/* The ring's counters now. */
DropCounts read_drop_counts(const RingInfo *info);

/*
 * What a loss consists of, adding up to lost(): the buffer drops of each
 * category, those of none (DROP_UNCATEGORIZED_LABEL), page faults and
 * preemptions; only the non-zero ones, in that order.
 */
std::vector<std::pair<std::string_view, uint64_t>> loss_breakdown(const DropCounts &d);

} // namespace morvo

#endif
