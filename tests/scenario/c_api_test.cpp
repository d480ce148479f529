// The C interface (morvo.h) end to end against the simulated kernel: the
// selection and settings reach the driver, items come out in time order
// with typed parameters, losses in band and the caller's own threads left
// out, and errors are negative errno values.
#include "platform/sim/fs_model.h"
#include "platform/sim/exec_model.h"
#include "platform/sim/devices.h"
#include "sim_fixture.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "handle.h"
#include "morvo.h"
#include "sim_backend.h"
#include "tables/arm64_syscalls.h"

namespace {

using namespace arm64;

// User-space address that the simulated calls read from. Each call overwrites what the previous
// one left there, so a payload seen in a later read must come from the record and not from the
// task's memory.
constexpr u64 BUF = 0x40000;

// Fixture with two processes, one making the system calls and one holding the capture handle.
// Tests open the handle with open(), drive the simulated tasks, then read items with morvo_next,
// directly or through take().
struct CApi : SimTest {
	sim::Task *tool = nullptr;
	// TearDown closes whatever this holds, so a test that closes the handle itself must set it
	// back to null, or it would be closed twice.
	morvo_handle *h = nullptr;

	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time_ns(1000000000);
		sim::set_time_step(10);
		proc = sim::create_process(100, "writer");
		tool = sim::create_process(200, "agent");
		// The small ring matters to the loss test, which overruns it with 40 writes; the first
		// test also reads this size back from the handle.
		ASSERT_EQ(sim::load_module("g_buffer_bytes_dim=16384"), 0);
	}
	void TearDown() override
	{
		// The handle goes first, while the simulated devices it has open still exist.
		morvo_close(h);
		sim::devices_teardown();
	}

	int open(unsigned flags = 0)
	{
		/* The system's threads as an agent finds them at the start. */
		auto lister = [](std::vector<std::pair<int64_t, morvo::ThreadInfo>> *out) {
			// These entries give tids 100 and 200 their names before any event arrives. A task
			// created later, such as 300 in the process test, is missing here, so its name has to
			// come from the events.
			out->push_back({100, {100, "writer"}});
			out->push_back({200, {200, "agent"}});
			return 0;
		};
		return morvo::capi::open_handle(morvo::make_sim_backend(tool, {}, lister), flags, &h);
	}

	// A complete write made by t: n is both the requested count and the return value, so the
	// event's res equals n even when the snaplen cuts the data.
	void write_call(sim::Task *t, u64 fd, u32 n, char fill)
	{
		// The call is recorded under the current task, so t is made current for this scope; the
		// tids that tests compare depend on it.
		sim::CurrentScope as(t);
		sim::put_user_bytes(t, BUF, std::string(n, fill));
		sim::syscall(NR_WRITE, {fd, BUF, n}, n);
	}

	/* Every item the handle gives until none is ready: (name or "LOST", tid). */
	std::vector<std::pair<std::string, int64_t>> take()
	{
		std::vector<std::pair<std::string, int64_t>> got;
		const morvo_event *ev;
		// Both 0 (nothing ready) and a negative error end the loop. The kind is tested before the
		// name because a loss item has a null name, from which no std::string may be built.
		while (morvo_next(h, &ev) == 1)
			got.emplace_back(morvo_event_kind(ev) == MORVO_ITEM_LOSS ? "LOST" : morvo_event_name(ev),
					 morvo_event_tid(ev));
		return got;
	}
};

TEST_F(CApi, AWriteComesOutWithTypedParametersByNameAndIndex)
{
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(morvo_ring_count(h), 4u);
	EXPECT_EQ(morvo_ring_size(h), 16384u);
	ASSERT_EQ(morvo_select_syscall(h, "write"), 0);
	// Shorter than the 100 bytes written below, so data is cut to 20 bytes while res still reports
	// 100.
	ASSERT_EQ(morvo_set_snaplen(h, 20), 0);
	ASSERT_EQ(morvo_start(h), 0);
	write_call(proc, 7, 100, 'a');

	EXPECT_EQ(morvo_wait(h, 0), 0) << "held back by the reordering window";
	// Moves the clock 100 ms on, past the window that held the event back in the wait above; no
	// further event is needed to release it.
	sim::set_time_ns(sim::time_ns() + 100000000);
	ASSERT_EQ(morvo_wait(h, 0), 1);
	const morvo_event *ev = nullptr;
	ASSERT_EQ(morvo_next(h, &ev), 1);
	ASSERT_EQ(morvo_event_kind(ev), MORVO_ITEM_EVENT);
	EXPECT_STREQ(morvo_event_name(ev), "write");
	EXPECT_EQ(morvo_event_dir(ev), 'X');
	EXPECT_EQ(morvo_event_tid(ev), 100);
	EXPECT_EQ(morvo_event_pid(ev), 100);
	EXPECT_STREQ(morvo_event_comm(ev), "writer");
	EXPECT_EQ(morvo_event_cpu(ev), 0u);
	EXPECT_EQ(morvo_event_error(ev), nullptr);
	size_t len = 0;
	ASSERT_NE(morvo_event_record(ev, &len), nullptr);
	// The header fields that parse_event copies take 8 + 8 + 4 + 2 + 4 = 26 bytes, so a longer
	// record carries parameters too.
	EXPECT_GT(len, 26u);

	morvo_param p;
	// The lookup returns the parameter's index as well as filling p; the index is kept for the
	// text call below.
	const int fd_index = morvo_event_param_by_name(ev, "fd", &p);
	ASSERT_GE(fd_index, 0);
	EXPECT_EQ(p.kind, MORVO_VALUE_INT);
	EXPECT_EQ(p.i, 7);
	ASSERT_GE(morvo_event_param_by_name(ev, "data", &p), 0);
	EXPECT_EQ(p.kind, MORVO_VALUE_BYTES);
	EXPECT_EQ(std::string((const char *)p.data, p.len), std::string(20, 'a')) << "cut by the snaplen";
	ASSERT_GE(morvo_event_param_by_name(ev, "res", &p), 0);
	EXPECT_EQ(p.i, 100);

	char text[64];
	EXPECT_EQ(morvo_event_param_text(ev, (unsigned)fd_index, text, sizeof(text)), 1);
	EXPECT_STREQ(text, "7");
	// A null output is accepted when only the index is wanted.
	const int data_index = morvo_event_param_by_name(ev, "data", nullptr);
	const int full = morvo_event_param_text(ev, (unsigned)data_index, text, sizeof(text));
	EXPECT_EQ(std::string(text), "\"" + std::string(20, 'a') + "\"");
	char small[3];
	// As with snprintf, the result is the full length, here 20 characters and 2 quotes = 22,
	// whatever the buffer holds. Three bytes leave room for two characters and the terminating
	// NUL.
	EXPECT_EQ(morvo_event_param_text(ev, (unsigned)data_index, small, sizeof(small)), full)
		<< "the whole length, the text cut to fit";
	EXPECT_STREQ(small, "\"a");

	const unsigned n = morvo_event_nparams(ev);
	// Valid indexes run from 0 to n - 1, so n is the first one out of range. An unknown name gives
	// a different error, -ENOENT.
	EXPECT_EQ(morvo_event_param(ev, n, &p), -ERANGE);
	EXPECT_EQ(morvo_event_param_by_name(ev, "nonesuch", &p), -ENOENT);
	EXPECT_EQ(morvo_event_param_text(ev, n, text, sizeof(text)), -ERANGE);
	// The write yields a single exit event. When nothing is ready the caller's pointer is cleared,
	// so no stale event stays reachable through it.
	EXPECT_EQ(morvo_next(h, &ev), 0);
	EXPECT_EQ(ev, nullptr);

	morvo_stats st;
	ASSERT_EQ(morvo_get_stats(h, &st), 0);
	EXPECT_EQ(st.events, 1u);
	morvo_cpu_stats cs;
	ASSERT_EQ(morvo_get_cpu_stats(h, 0, &cs), 0);
	EXPECT_EQ(cs.cpu, 0u);
	EXPECT_EQ(cs.recorded, 1u);
	EXPECT_EQ(cs.fill, 0u) << "read and given back";
	// With four rings the last valid index is 3.
	EXPECT_EQ(morvo_get_cpu_stats(h, 4, &cs), -ERANGE);
}

TEST_F(CApi, StringsAreNulTerminatedFlagsNamedAndAddressesSpelledOut)
{
	ASSERT_EQ(open(), 0);
	ASSERT_EQ(morvo_select_syscall(h, "openat"), 0);
	ASSERT_EQ(morvo_select_syscall(h, "connect"), 0);
	ASSERT_EQ(morvo_start(h), 0);
	{
		sim::CurrentScope as(proc);
		// The explicit length keeps the embedded NUL in the string: 10 characters plus the
		// terminator.
		sim::put_user_bytes(proc, BUF, std::string("/etc/hosts\0", 11));
		sim::syscall(NR_OPENAT, {(u64)-100, BUF, 0, 0}, -2);
		/* sockaddr_in 10.1.2.3:8080 */
		sim::put_user_bytes(proc, BUF, std::string("\x02\x00\x1f\x90\x0a\x01\x02\x03\0\0\0\0\0\0\0\0", 16));
		// The address has just replaced the path at BUF, yet the openat event read below must
		// still give "/etc/hosts": the record holds its own copy.
		sim::syscall(NR_CONNECT, {5, BUF, 16}, -111);
	}
	// Stopping makes everything captured available at once, so the clock need not be moved past
	// the reordering window as in the first test.
	ASSERT_EQ(morvo_stop(h), 0);
	const morvo_event *ev = nullptr;
	ASSERT_EQ(morvo_next(h, &ev), 1);
	EXPECT_STREQ(morvo_event_name(ev), "openat");
	EXPECT_EQ(morvo_event_dir(ev), 'E') << "openat's enter event comes from sys_enter";
	ASSERT_EQ(morvo_next(h, &ev), 1);
	EXPECT_EQ(morvo_event_dir(ev), 'X');
	morvo_param p;
	ASSERT_GE(morvo_event_param_by_name(ev, "name", &p), 0);
	ASSERT_EQ(p.kind, MORVO_VALUE_STRING);
	// The length leaves out the terminating NUL, though the data can still be used as a C string.
	EXPECT_EQ(p.len, 10u);
	EXPECT_STREQ((const char *)p.data, "/etc/hosts");
	ASSERT_GE(morvo_event_param_by_name(ev, "fd", &p), 0);
	// The call's failed return value, -2, comes out as a signed number in the fd parameter.
	EXPECT_EQ(p.i, -2);
	char text[32];
	const int fd_index = morvo_event_param_by_name(ev, "fd", nullptr);
	morvo_event_param_text(ev, (unsigned)fd_index, text, sizeof(text));
	EXPECT_STREQ(text, "-2");
	const int flags_index = morvo_event_param_by_name(ev, "flags", &p);
	ASSERT_GE(flags_index, 0);
	EXPECT_EQ(p.kind, MORVO_VALUE_FLAGS);
	morvo_event_param_text(ev, (unsigned)flags_index, text, sizeof(text));
	// The flags argument was 0, so the text must name a value that sets no bit.
	EXPECT_STREQ(text, "O_RDONLY");

	ASSERT_EQ(morvo_next(h, &ev), 1);
	EXPECT_STREQ(morvo_event_name(ev), "connect");
	EXPECT_EQ(morvo_event_dir(ev), 'E');
	const int addr_index = morvo_event_param_by_name(ev, "addr", &p);
	ASSERT_GE(addr_index, 0);
	ASSERT_EQ(p.kind, MORVO_VALUE_SOCKADDR);
	EXPECT_EQ(p.addr.family, MORVO_FAMILY_INET);
	// The port is handed out in host order: the bytes 1f 90 are 31 x 256 + 144 = 8080. The address
	// bytes stay in network order.
	EXPECT_EQ(p.addr.port, 8080);
	EXPECT_EQ(std::memcmp(p.addr.addr, "\x0a\x01\x02\x03", 4), 0);
	morvo_event_param_text(ev, (unsigned)addr_index, text, sizeof(text));
	EXPECT_STREQ(text, "10.1.2.3:8080");
}

TEST_F(CApi, LossesComeInBandAndAddUpToTheDriversCounters)
{
	ASSERT_EQ(open(), 0);
	ASSERT_EQ(morvo_select_syscall(h, "write"), 0);
	ASSERT_EQ(morvo_set_snaplen(h, 1000), 0);
	ASSERT_EQ(morvo_start(h), 0);
	// The payloads alone come to 40 x 1000 = 40000 bytes against a ring of 16384, so at most 16
	// writes can fit. Nothing is read before the stop, so no room is freed and the rest must be
	// dropped.
	for (u32 i = 0; i < 40; i++)
		write_call(proc, i, 1000, 'x');
	ASSERT_EQ(morvo_stop(h), 0);

	uint64_t events = 0, lost = 0, losses = 0;
	const morvo_event *ev;
	bool loss_last = false;
	while (morvo_next(h, &ev) == 1) {
		// Overwritten for each item, so after the loop it tells whether the final item was a loss.
		loss_last = morvo_event_kind(ev) == MORVO_ITEM_LOSS;
		if (!loss_last) {
			events++;
			continue;
		}
		losses++;
		lost += morvo_loss_count(ev);
		const char *name = nullptr;
		uint64_t count = 0;
		// One category accounts for the whole count, and -ENOENT at index 1 marks the end of the
		// list.
		ASSERT_EQ(morvo_loss_category(ev, 0, &name, &count), 0);
		EXPECT_STREQ(name, "dr_buf_uncategorized");
		EXPECT_EQ(count, morvo_loss_count(ev));
		EXPECT_EQ(morvo_loss_category(ev, 1, &name, &count), -ENOENT);
		EXPECT_EQ(morvo_event_nparams(ev), 0u);
		EXPECT_EQ(morvo_event_name(ev), nullptr);
	}
	EXPECT_EQ(losses, 1u);
	EXPECT_TRUE(loss_last) << "after the last event that made it";
	EXPECT_GT(lost, 0u);
	EXPECT_EQ(events + lost, 40u) << "every write read or counted lost";
	morvo_cpu_stats cs;
	// All the writes ran on CPU 0, so its counter alone must match both the loss items and the
	// handle's total.
	ASSERT_EQ(morvo_get_cpu_stats(h, 0, &cs), 0);
	EXPECT_EQ(cs.lost, lost);
	morvo_stats st;
	ASSERT_EQ(morvo_get_stats(h, &st), 0);
	EXPECT_EQ(st.lost, lost);
	EXPECT_EQ(st.events, events);
}

TEST_F(CApi, TheCallersOwnThreadsAreLeftOutUnlessKept)
{
	// A second thread of the tool's process, with a tid other than the tool's own, so the
	// exclusion has to cover the process and not just one thread.
	sim::Task *tool_thread = sim::create_thread(tool, 201);
	for (unsigned flags : {0u, (unsigned)MORVO_OPEN_KEEP_SELF}) {
		ASSERT_EQ(open(flags), 0);
		ASSERT_EQ(morvo_select_syscall(h, "write"), 0);
		ASSERT_EQ(morvo_select_tracepoint(h, "sys_exit"), 0);
		ASSERT_EQ(morvo_select_tracepoint(h, "sched_switch"), 0);
		ASSERT_EQ(morvo_start(h), 0);
		write_call(proc, 1, 4, 'w');
		// A switch is recorded under the task being switched out: this one under 100, the reverse
		// one below under 201.
		sim::fire_sched_switch(proc, tool_thread);
		write_call(tool_thread, 1, 4, 't');
		sim::fire_sched_switch(tool_thread, proc);
		ASSERT_EQ(morvo_stop(h), 0);
		using Got = std::vector<std::pair<std::string, int64_t>>;
		// By default even the switch recorded under tid 100 is left out, since the task it
		// switches to belongs to the tool. Only the other process's write remains.
		if (flags == 0)
			EXPECT_EQ(take(), (Got{{"write", 100}}));
		else
			EXPECT_EQ(take(), (Got{{"write", 100}, {"switch", 100}, {"write", 201}, {"switch", 201}}));
		morvo_close(h);
		// Cleared for the next round's open, and so that TearDown does not close it again after
		// the last round.
		h = nullptr;
	}
}

TEST_F(CApi, ProcessEventsComeFromTheForkExecAndExitTracepoints)
{
	ASSERT_EQ(open(), 0);
	for (const char *call : {"clone", "execve"})
		ASSERT_EQ(morvo_select_syscall(h, call), 0);
	for (const char *tp : {"sys_exit", "sched_process_fork", "sched_process_exec", "sched_process_exit"})
		ASSERT_EQ(morvo_select_tracepoint(h, tp), 0);
	ASSERT_EQ(morvo_start(h), 0);

	sim::Task *child = sim::create_process(300, "child", proc);
	/* The fork event reads the child's arguments from the parent's memory. */
	sim::set_arg_area(proc, 0x50000, {"writer"});
	sim::set_arg_area(child, 0x50000, {"writer"});
	{
		sim::CurrentScope as(proc);
		sim::syscall(NR_CLONE, {}, 300); /* the parent's side */
		// Gives the child's side of the clone, under tid 300 with res 0, next to the parent's
		// event with res 300.
		sim::fire_process_fork(proc, child);
	}
	{
		sim::CurrentScope as(child);
		sim::syscall(NR_EXECVE, {}, 0); /* success: nothing from the exit */
		// The new arguments, environment and name are in place before the exec tracepoint fires,
		// because the execve event describes the new program.
		sim::set_arg_area(child, 0x50000, {"/bin/true"});
		sim::set_env_area(child, 0x51000, {});
		std::strcpy(child->comm, "true");
		sim::Binprm b;
		b.filename = "/bin/true";
		sim::fire_process_exec(child, child->pid, &b);
		sim::fire_process_exit(child);
	}
	ASSERT_EQ(morvo_stop(h), 0);
	using Got = std::vector<std::pair<std::string, int64_t>>;
	const morvo_event *ev;
	Got got;
	std::vector<std::string> comms;
	std::vector<int64_t> res;
	while (morvo_next(h, &ev) == 1) {
		ASSERT_EQ(morvo_event_kind(ev), MORVO_ITEM_EVENT) << morvo_loss_count(ev);
		ASSERT_NE(morvo_event_name(ev), nullptr) << morvo_event_error(ev);
		got.emplace_back(morvo_event_name(ev), morvo_event_tid(ev));
		comms.push_back(morvo_event_comm(ev) ? morvo_event_comm(ev) : "?");
		morvo_param p;
		// -999 stands for an event without a res parameter, as procexit is expected to be.
		res.push_back(morvo_event_param_by_name(ev, "res", &p) >= 0 ? p.i : -999);
		if (std::strcmp(morvo_event_name(ev), "execve") == 0) {
			ASSERT_GE(morvo_event_param_by_name(ev, "filename", &p), 0);
			EXPECT_STREQ((const char *)p.data, "/bin/true");
		}
	}
	// The single execve entry shows that the successful system call exit added no second event.
	EXPECT_EQ(got, (Got{{"clone", 100}, {"clone", 300}, {"execve", 300}, {"procexit", 300}}));
	EXPECT_EQ(res, (std::vector<int64_t>{300, 0, 0, -999}));
	EXPECT_EQ(comms, (std::vector<std::string>{"writer", "child", "true", "true"}))
		<< "the child learned from its clone event, renamed by its exec";
}

TEST_F(CApi, ErrorsAreNegativeErrnoWithMessages)
{
	// Without the driver there is no device to open, and the handle must stay null. The module is
	// loaded again below for the remaining checks.
	ASSERT_EQ(sim::unload_module(), 0);
	EXPECT_EQ(open(), -ENOENT);
	EXPECT_EQ(h, nullptr);
	ASSERT_EQ(sim::load_module("g_buffer_bytes_dim=16384"), 0);
	EXPECT_EQ(open(0x80), -EINVAL) << "an unknown flag";
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(morvo_select_syscall(h, "nonesuch"), -ENOENT);
	EXPECT_EQ(morvo_select_tracepoint(h, "nonesuch"), -ENOENT);
	// The refused ratios, 3 and 0, are not powers of two; the accepted ones, 4 and 1, are.
	EXPECT_EQ(morvo_set_sampling(h, 3), -EINVAL);
	EXPECT_EQ(morvo_set_sampling(h, 0), -EINVAL);
	EXPECT_EQ(morvo_set_sampling(h, 4), 0);
	EXPECT_EQ(morvo_set_sampling(h, 1), 0);
	// A parameter's length is stored in 16 bits, as parse_event reads it, so 70000 could not be
	// represented.
	EXPECT_EQ(morvo_set_snaplen(h, 70000), -EINVAL);
	EXPECT_EQ(morvo_stop(h), -EINVAL) << "not started";
	ASSERT_EQ(morvo_start(h), 0);
	EXPECT_EQ(morvo_start(h), -EALREADY);
	// The selection is fixed once capture starts; later changes are refused, not queued.
	EXPECT_EQ(morvo_select_syscall(h, "read"), -EALREADY);
	EXPECT_EQ(morvo_select_tracepoint(h, "sys_exit"), -EALREADY);
	EXPECT_EQ(morvo_wait(h, 5), 0) << "a timeout with nothing to read";
	ASSERT_EQ(morvo_stop(h), 0);
	EXPECT_EQ(morvo_start(h), -EALREADY) << "a handle captures once";

	EXPECT_STREQ(morvo_strerror(-ENOENT), "No such file or directory");
	EXPECT_STREQ(morvo_strerror(-EALREADY), "Operation already in progress");
	EXPECT_STREQ(morvo_strerror(-100000), "Unknown error");
	EXPECT_STREQ(morvo_strerror(0), "Success");

	char version[32];
	ASSERT_EQ(morvo_driver_version(h, version, sizeof(version)), 0);
	EXPECT_STREQ(version, MORVO_DRIVER_VERSION);
	// A version that does not fit is an error here, unlike parameter text, which is cut to fit.
	EXPECT_EQ(morvo_driver_version(h, version, 4), -ERANGE);
	unsigned major = 0, minor = 0, patch = 0;
	ASSERT_EQ(morvo_schema_version(h, &major, &minor, &patch), 0);
	EXPECT_EQ(MORVO_VERSION_PACK(major, minor, patch), MORVO_SCHEMA_VERSION_PACKED);
	ASSERT_EQ(morvo_api_version(h, &major, &minor, &patch), 0);
	EXPECT_EQ(MORVO_VERSION_PACK(major, minor, patch), MORVO_API_VERSION_PACKED);
	EXPECT_EQ(morvo_lib_version(), (unsigned)MORVO_LIB_VERSION);
	EXPECT_STREQ(morvo_lib_version_string(), "1.0.0");
}

/* The simulator's devices, with the schema version the driver reports
 * replaced. */
class OtherSchema final : public morvo::Backend {
public:
	// Takes ownership of the wrapped backend. Everything but the schema version query is forwarded
	// unchanged, so opening a handle goes through the same devices as in the other tests.
	OtherSchema(std::unique_ptr<morvo::Backend> b, uint64_t schema) : m_b(std::move(b)), m_schema(schema) {}
	int open(uint32_t i) override { return m_b->open(i); }
	void close(int h) override { m_b->close(h); }
	int map(int h, size_t len, bool w, void **a) override { return m_b->map(h, len, w, a); }
	void unmap(void *a, size_t len) override { m_b->unmap(a, len); }
	long ioctl(int h, unsigned long cmd, unsigned long arg) override { return m_b->ioctl(h, cmd, arg); }
	long ioctl_buffer(int h, unsigned long cmd, void *buf, size_t len) override
	{
		const long r = m_b->ioctl_buffer(h, cmd, buf, len);
		// Replaced only after the driver has answered successfully, so a failed query keeps its
		// error and its buffer as they were.
		if (r == 0 && cmd == PPM_IOCTL_GET_SCHEMA_VERSION)
			std::memcpy(buf, &m_schema, sizeof(m_schema));
		return r;
	}
	int64_t buffer_size_hint() override { return m_b->buffer_size_hint(); }
	int thread_info(int64_t tid, morvo::ThreadInfo *out) override { return m_b->thread_info(tid, out); }
	int list_threads(std::vector<std::pair<int64_t, morvo::ThreadInfo>> *out) override
	{
		return m_b->list_threads(out);
	}
	int64_t own_pid() override { return m_b->own_pid(); }
	uint64_t clock_ns() override { return m_b->clock_ns(); }
	uint32_t device_count() override { return m_b->device_count(); }
	std::string device_name(uint32_t i) const override { return m_b->device_name(i); }

private:
	std::unique_ptr<morvo::Backend> m_b;
	uint64_t m_schema;
};

TEST_F(CApi, ADriverOfAnotherMajorSchemaVersionIsRefused)
{
	// Baseline taken before any handle is opened; each case below must return to it.
	const size_t files = sim::open_files();
	const struct {
		uint64_t schema;
		int result;
	} cases[] = {
		{MORVO_VERSION_PACK(5, 0, 0), -EPROTO},
		{MORVO_VERSION_PACK(3, 9, 0), -EPROTO},
		{MORVO_VERSION_PACK(4, 6, 1), 0}, /* newer events decode as unknown */
	};
	for (const auto &c : cases) {
		auto b = std::make_unique<OtherSchema>(morvo::make_sim_backend(tool), c.schema);
		EXPECT_EQ(morvo::capi::open_handle(std::move(b), 0, &h), c.result) << std::hex << c.schema;
		// A refused open leaves the handle null, an accepted one sets it. The close that follows
		// therefore also runs on null in the refused cases.
		EXPECT_EQ(h == nullptr, c.result != 0);
		morvo_close(h);
		h = nullptr;
		// For the refused cases this checks that open_handle itself gave back what it had opened
		// to query the version.
		EXPECT_EQ(sim::open_files(), files) << "nothing stays open";
	}
}

TEST_F(CApi, ClosingReleasesEveryDeviceAndMapping)
{
	const size_t files = sim::open_files();
	ASSERT_EQ(open(), 0);
	ASSERT_EQ(morvo_start(h), 0);
	write_call(proc, 1, 4, 'w');
	// Closed while still capturing and with an event unread: neither a stop nor a drain is
	// required first.
	morvo_close(h);
	h = nullptr;
	EXPECT_EQ(sim::open_files(), files);
	EXPECT_EQ(sim::live_mappings(), 0u);
}

} // namespace
