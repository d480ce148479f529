/*
 * The consumer library's stream against the real driver: the per-CPU rings
 * merged in time order, and every event the driver could not record told
 * in band, so that the loss records of a CPU add up to its counters; and a
 * consumer leaving itself out, from a pid namespace of its own too.
 */
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "drop_counters.h"
#include "ring_stream.h"
#include "vmcapture.h"

namespace {

uint64_t now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* Moves what the stream releases into `out`. */
void take(morvo::RingStream &s, std::vector<morvo::StreamItem> &out)
{
	morvo::StreamItem it;
	while (s.next(&it))
		out.push_back(std::move(it));
}

} // namespace

VM_TEST(a_burst_into_a_small_ring_is_accounted_for_in_band)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	CHECK_EQ(c.set().set_snaplen(2000), 0);
	morvo::RingReader reader(c.rings());
	morvo::RingStream stream(reader, now_ns);
	const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	CHECK(null >= 0);
	std::string buf(2000, 'z');
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_WRITE});

	/* A writer on every CPU, each in bursts of eight ring sizes between
	 * two reads: most of each burst cannot fit. */
	std::vector<morvo::StreamItem> items;
	const int cpus = vmt::possible_cpus();
	for (int round = 0; round < 5; round++) {
		std::vector<std::thread> writers;
		for (int cpu = 0; cpu < cpus; cpu++)
			writers.emplace_back([&, cpu] {
				if (vmt::pin_to_cpu(cpu) != 0)
					return;
				for (int i = 0; i < 64; i++)
					if (write(null, buf.data(), buf.size()) != (ssize_t)buf.size())
						return;
			});
		for (std::thread &t : writers)
			t.join();
		stream.poll();
		take(stream, items);
	}
	/* Nothing is recorded any more: the counters are final. */
	CHECK_EQ(c.set().disable_tracepoint(vmt::TP_SYS_EXIT), 0);
	stream.finish();
	take(stream, items);
	close(null);

	std::vector<morvo::DropCounts> lost(reader.ring_count());
	std::vector<uint64_t> events(reader.ring_count());
	uint64_t last_ts = 0, loss_records = 0;
	for (const morvo::StreamItem &it : items) {
		CHECK_MSG(it.ts >= last_ts, "the stream steps back from " + std::to_string(last_ts) + " to " +
						    std::to_string(it.ts));
		last_ts = it.ts;
		size_t ring = 0;
		while (ring < reader.ring_count() && reader.ring(ring).cpu != it.cpu)
			ring++;
		CHECK(ring < reader.ring_count());
		if (it.kind == morvo::StreamItem::Kind::loss) {
			lost[ring] += it.loss.drops;
			loss_records++;
		} else {
			events[ring]++;
		}
	}
	CHECK_EQ(stream.late(), 0u);
	uint64_t total_lost = 0;
	for (size_t i = 0; i < reader.ring_count(); i++) {
		const RingInfo *info = reader.ring(i).info;
		const morvo::DropCounts counters = morvo::read_drop_counts(info);
		const std::string cpu = "CPU " + std::to_string(reader.ring(i).cpu);
		CHECK_MSG(lost[i] == counters, cpu + ": loss records " + std::to_string(lost[i].lost()) +
						       ", counters " + std::to_string(counters.lost()));
		/* Every recording that reached the ring was read or lost. */
		CHECK_MSG(events[i] + counters.v[morvo::DROP_BUFFER] + counters.v[morvo::DROP_PAGE_FAULT] ==
				  __atomic_load_n(&info->n_events, __ATOMIC_RELAXED),
			  cpu + ": " + std::to_string(events[i]) + " read");
		total_lost += counters.lost();
	}
	CHECK_MSG(total_lost > 0 && loss_records > 0, "the bursts overflowed no ring");
}

VM_TEST(cpus_merge_in_time_order)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	morvo::RingReader reader(c.rings());
	morvo::RingStream stream(reader, now_ns);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
	const int cpus = vmt::possible_cpus();
	/* Threads on every CPU call at once; the stream is read meanwhile. */
	std::vector<morvo::StreamItem> items;
	std::vector<std::thread> callers;
	for (int cpu = 0; cpu < cpus; cpu++)
		callers.emplace_back([cpu] {
			if (vmt::pin_to_cpu(cpu) != 0)
				return;
			for (int i = 0; i < 20000; i++)
				syscall(SYS_getppid);
		});
	for (int i = 0; i < 50; i++) {
		stream.poll();
		take(stream, items);
		usleep(2000);
	}
	for (std::thread &t : callers)
		t.join();
	CHECK_EQ(c.set().disable_tracepoint(vmt::TP_SYS_EXIT), 0);
	stream.finish();
	take(stream, items);
	std::vector<int> per_cpu(cpus, 0);
	uint64_t last = 0, events = 0;
	for (const morvo::StreamItem &it : items) {
		CHECK_MSG(it.ts >= last, "a step back of " + std::to_string(last - it.ts) + " ns");
		last = it.ts;
		if (it.kind == morvo::StreamItem::Kind::event) {
			events++;
			per_cpu[it.cpu]++;
		}
	}
	for (int cpu = 0; cpu < cpus; cpu++)
		CHECK_MSG(per_cpu[cpu] > 0, "no event of CPU " + std::to_string(cpu));
	CHECK_MSG(events > 1000, std::to_string(events) + " events");
}

VM_TEST(the_driver_leaves_out_the_consumers_own_thread_group)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	CHECK_EQ(c.set().skip_thread_group(getpid()), 0);
	CHECK_EQ(vmt::pin_to_cpu(0), 0);
	/* A child on our CPU answers every byte: we switch to it and back. */
	vmt::EchoChild echo(true);
	const pid_t child = echo.pid();
	c.enable({vmt::TP_SYS_EXIT, vmt::TP_SWITCH}, {vmt::NR_GETPPID});
	long thread_tid = 0;
	std::thread([&] {
		thread_tid = vmt::gettid_();
		for (int i = 0; i < 20; i++)
			syscall(SYS_getppid);
	}).join();
	for (int i = 0; i < 20; i++) {
		syscall(SYS_getppid);
		echo.round_trip();
	}
	const vmt::Events skipped = c.drain();
	/* Undone: our events come back. */
	CHECK_EQ(c.set().skip_thread_group(0), 0);
	for (int i = 0; i < 5; i++)
		syscall(SYS_getppid);
	CHECK_EQ(c.set().disable_tracepoint(vmt::TP_SWITCH), 0);
	CHECK_EQ(c.set().disable_tracepoint(vmt::TP_SYS_EXIT), 0);
	const vmt::Events after = c.drain();
	echo.finish();

	const long self = vmt::gettid_();
	for (const vmt::Event &e : skipped) {
		CHECK_MSG(e.tid() != self && e.tid() != thread_tid, "an event of ours: " + std::to_string(e.type()));
		if (e.type() == PPME_SWITCH_2_E)
			CHECK_MSG(e.i("next") != self && e.i("next") != thread_tid, "a switch into us");
	}
	const vmt::Events child_calls = vmt::generic_of(vmt::of_tid(skipped, child), vmt::NR_GETPPID);
	CHECK_MSG(child_calls.size() == 20, vmt::summary(vmt::of_tid(skipped, child)));
	CHECK_EQ(vmt::generic_of(vmt::of_tid(after, self), vmt::NR_GETPPID).size(), 5u);
}

VM_TEST(a_consumer_in_a_pid_namespace_leaves_out_itself_by_its_own_pid)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
	/* As "unshare -p -f": the child is pid 1 of a new namespace, and names
	 * itself so through the files it inherited; we are not seen from there.
	 * Its status tells which step went wrong. */
	const pid_t outside = getpid();
	CHECK_EQ(unshare(CLONE_NEWPID), 0);
	const pid_t child = fork();
	if (child == 0) {
		if (getpid() != 1)
			_exit(10);
		if (c.set().skip_thread_group(outside) != -ESRCH)
			_exit(11);
		if (c.set().skip_thread_group(getpid()) != 0)
			_exit(12);
		for (int i = 0; i < 20; i++)
			syscall(SYS_getppid);
		_exit(0);
	}
	CHECK(child > 0);
	int st = 0;
	CHECK_EQ(waitpid(child, &st, 0), child);
	CHECK_MSG(WIFEXITED(st) && WEXITSTATUS(st) == 0, "child status " + std::to_string(st));
	for (int i = 0; i < 5; i++)
		syscall(SYS_getppid);
	const vmt::Events all = c.drain();
	CHECK_MSG(vmt::of_tid(all, child).empty(), vmt::summary(vmt::of_tid(all, child)));
	CHECK_EQ(vmt::generic_of(vmt::of_tid(all, vmt::gettid_()), vmt::NR_GETPPID).size(), 5u);
}

VM_TEST_MAIN()
