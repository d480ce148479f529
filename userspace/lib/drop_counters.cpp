/*
 * The drop counter table's helpers (drop_counters.h).
 */
#include "drop_counters.h"

namespace morvo {

DropCounts read_drop_counts(const RingInfo *info)
{
	DropCounts d;
	for (size_t k = 0; k < DROP_COUNTER_COUNT; k++)
		d.v[k] = __atomic_load_n(&(info->*DROP_COUNTERS[k].field), __ATOMIC_RELAXED);
	return d;
}

std::vector<std::pair<std::string_view, uint64_t>> loss_breakdown(const DropCounts &d)
{
	std::vector<std::pair<std::string_view, uint64_t>> out;
	uint64_t categorized = 0;
	for (size_t k = DROP_FIRST_CATEGORY; k <= DROP_LAST_CATEGORY; k++) {
		categorized += d.v[k];
		if (d.v[k])
			out.emplace_back(DROP_COUNTERS[k].label, d.v[k]);
	}
	/* The producer bumps a category and the total one after the other; a
	 * racy read may see the category first. */
	if (d.v[DROP_BUFFER] > categorized)
		out.emplace_back(DROP_UNCATEGORIZED_LABEL, d.v[DROP_BUFFER] - categorized);
	for (size_t k : {DROP_PAGE_FAULT, DROP_PREEMPTION})
		if (d.v[k])
			out.emplace_back(DROP_COUNTERS[k].label, d.v[k]);
	return out;
}

} // namespace morvo
