/*
 * make bench: the recorder against a minimal tracer, the decoder, and a
 * sustained load, on the simulated kernel.
 *
 * Times are printed as measured; on a shared machine they move with its
 * load. The ratio lines are computed from instruction counts (callgrind),
 * which do not. The last lines are the machine-readable results:
 *
 *   ratio generic_exit R                 recorder / baseline instructions
 *   ratio user_buffer_64 R
 *   decode_bytes_per_s N
 *   sustained_events_per_s_per_cpu N drops D   paced at 10^6 events/s/CPU: the best
 *                                              rate of three runs, the drops of all
 *
 * Under callgrind (the child run, COUNT_FLAG) only the counted regions run.
 */
#include "bench_world.h"
#include "decode_bench.h"
#include "instruction_count.h"
#include "reader_bench.h"
#include "record_bench.h"
#include "sustained_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr uint32_t SUSTAINED_CPUS = 2;
constexpr uint64_t SUSTAINED_CALLS = 2000000;
constexpr double SUSTAINED_RATE = 1000000;
constexpr int SUSTAINED_PACED_RUNS = 3;

/* Collects ns/iteration per benchmark for the table at the end. */
struct TimeReporter : benchmark::ConsoleReporter {
	std::map<std::string, double> ns;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs)
			if (!r.error_occurred)
				ns[r.benchmark_name()] = r.GetAdjustedRealTime();
	}
};

int count_mode()
{
	const bench::RecordBuffer buf = bench::make_record_buffer();
	bench::count_record_workloads();
	/* First calls resolved and buffers grown outside the count. */
	bench::counted_region("decode warm-up", [&] { (void)bench::decode_all(buf); });
	bench::counted_region("decode", [&] { (void)bench::decode_all(buf); });
	bench::count_reader_workloads(buf);
	return 0;
}

/* Net instructions per event of one workload: its region less the loop. */
double per_event(const std::map<std::string, bench::InstrCount> &c, const std::string &name, uint64_t bench::InstrCount::*field)
{
	const double harness = field == &bench::InstrCount::total ? (double)c.at("harness").total : 0;
	return ((double)(c.at(name).*field) - harness) / bench::RECORD_COUNT_ITERATIONS;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && std::strcmp(argv[1], bench::COUNT_FLAG) == 0)
		return count_mode();
	setvbuf(stdout, nullptr, _IOLBF, 0);

	/* Built first: it replaces the simulated world, the recording
	 * benchmarks then build theirs. */
	const bench::RecordBuffer buf = bench::make_record_buffer();
	if (!bench::baseline_writes_same_bytes())
		return 1;

	benchmark::Initialize(&argc, argv);
	bench::register_record_benchmarks();
	TimeReporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);

	std::map<std::string, bench::InstrCount> counts;
	if (!bench::count_instructions(&counts))
		return 1;
	for (const char *needed : {"harness", "decode"})
		if (!counts.count(needed)) {
			std::fprintf(stderr, "morvo_bench: callgrind gave no count for %s\n", needed);
			return 1;
		}
	for (const auto &[name, c] : counts)
		if (c.platform > c.total) {
			std::fprintf(stderr, "morvo_bench: %s: more simulator instructions than in all (%llu > %llu)\n",
				     name.c_str(), (unsigned long long)c.platform, (unsigned long long)c.total);
			return 1;
		}

	/* Simulator instructions are those of platform calls answered by the
	 * simulated kernel; "own" is the rest, the code the module would run. */
	std::printf("\nper event                   ns (this run)  instructions  in simulator  own code  simulator calls\n");
	std::map<std::string, double> instr, own;
	/* One row per workload; false when callgrind gave it no count. */
	auto row = [&](const std::string &name) {
		if (!counts.count(name)) {
			std::fprintf(stderr, "morvo_bench: callgrind gave no count for %s\n", name.c_str());
			return false;
		}
		instr[name] = per_event(counts, name, &bench::InstrCount::total);
		const double in_sim = per_event(counts, name, &bench::InstrCount::platform);
		own[name] = instr[name] - in_sim;
		const auto t = rep.ns.find("BM_" + name);
		std::printf("%-26s %14.1f %13.1f %13.1f %9.1f %16.1f\n", name.c_str(),
			    t == rep.ns.end() ? -1.0 : t->second, instr[name], in_sim, own[name],
			    per_event(counts, name, &bench::InstrCount::platform_calls));
		return true;
	};
	for (const std::string &pair : bench::record_pairs())
		for (const std::string &name : {pair, pair + "_baseline"})
			if (!row(name))
				return 1;
	for (const std::string &name : bench::record_singles())
		if (!row(name))
			return 1;
	for (const std::string &pair : bench::record_pairs())
		std::printf("%s: own code %.2f times the baseline's\n", pair.c_str(), own[pair] / own[pair + "_baseline"]);

	const long decoded = bench::decode_all(buf);
	if (decoded < 0) {
		std::fprintf(stderr, "morvo_bench: the decoder refused a record of the recorder\n");
		return 1;
	}
	const double decode_rate = bench::decode_bytes_per_second(buf);
	/* Producing into the ring is part of both regions: taken off. */
	for (const char *r : {"reader blocks", "reader frames", "reader producer"})
		if (!counts.count(r)) {
			std::fprintf(stderr, "morvo_bench: callgrind gave no count for %s\n", r);
			return 1;
		}
	auto reader_cost = [&](const char *r) {
		return ((double)counts.at(r).total - (double)counts.at("reader producer").total) / bench::READER_EVENTS;
	};
	std::printf("\nreaders into a capture file, instructions per event: blocks %.1f, frames %.1f\n",
		    reader_cost("reader blocks"), reader_cost("reader frames"));
	std::printf("\ndecode: %ld records of %zu event types, %zu bytes; %.2f instructions per byte\n", decoded,
		    buf.event_types, buf.bytes.size(), (double)counts.at("decode").total / (double)buf.bytes.size());

	/* Flat out for the capacity; then paced at the rate the recorder must
	 * sustain without losing an event, which the result line reports. */
	const bench::SustainedResult flat = bench::run_sustained(SUSTAINED_CPUS, SUSTAINED_CALLS, 0);
	std::printf("sustained, flat out: %u CPUs x %llu calls in %.3f s, %.0f events/s/CPU, %llu drops\n", flat.cpus,
		    (unsigned long long)flat.calls_per_cpu, flat.seconds, flat.events_per_s_per_cpu(),
		    (unsigned long long)flat.drops);
	/* A busy host can only slow a paced run down (a producer that lost its
	 * CPU ends late): the rate is the best of a few runs, the drops those
	 * of all of them. */
	bench::SustainedResult s;
	uint64_t paced_drops = 0;
	for (int run = 1; run <= SUSTAINED_PACED_RUNS; run++) {
		const bench::SustainedResult r = bench::run_sustained(SUSTAINED_CPUS, SUSTAINED_CALLS, SUSTAINED_RATE);
		std::printf("sustained, paced at %.0f events/s/CPU, run %d: %.3f s, %llu events recorded, %llu consumed, "
			    "%llu drops\n",
			    SUSTAINED_RATE, run, r.seconds, (unsigned long long)r.n_events, (unsigned long long)r.committed,
			    (unsigned long long)r.drops);
		paced_drops += r.drops;
		if (r.events_per_s_per_cpu() > s.events_per_s_per_cpu())
			s = r;
	}

	std::printf("\n");
	for (const std::string &pair : bench::record_pairs())
		std::printf("ratio %s %.2f\n", pair.c_str(), instr[pair] / instr[pair + "_baseline"]);
	std::printf("decode_bytes_per_s %.0f\n", decode_rate);
	std::printf("sustained_events_per_s_per_cpu %.0f drops %llu\n", s.events_per_s_per_cpu(),
		    (unsigned long long)paced_drops);
	return 0;
}
