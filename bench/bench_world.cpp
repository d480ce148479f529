/*
 * Building the benchmarks' simulated machines.
 */
#include "bench_world.h"

#include "platform/sim/devices.h"
#include "sim_backend.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

void fail(const char *what, long err)
{
	std::fprintf(stderr, "morvo_bench: %s failed (%ld)\n", what, err);
	std::exit(1);
}

SimCapture::SimCapture(const CaptureSetup &setup)
{
	sim::reset({.possible_cpus = setup.cpus, .online_cpus = setup.cpus});
	sim::bind_cpu(0);
	if (int err = sim::load_module(); err != 0)
		fail("loading the module", err);
	sim::Task *client = sim::create_process(200, "capture");
	m_backend = morvo::make_sim_backend(client);
	m_devices = std::make_unique<morvo::DeviceSet>(*m_backend);
	if (int err = m_devices->open(); err != 0)
		fail("opening the devices", err);
	for (u32 tp : setup.tracepoints)
		if (int err = m_devices->enable_tracepoint(tp); err != 0)
			fail("enabling a tracepoint", err);
	for (long nr : setup.syscalls)
		if (int err = m_devices->enable_syscall((u32)nr); err != 0)
			fail("enabling a system call", err);
	if (int err = m_devices->set_snaplen(setup.snaplen); err != 0)
		fail("setting the snaplen", err);
	plat_consumer_mutex_lock();
	m_consumer = find_consumer(client);
	plat_consumer_mutex_unlock();
	if (!m_consumer)
		fail("finding the consumer", 0);
}

SimCapture::~SimCapture()
{
	m_devices->close();
	m_devices.reset();
	m_backend.reset();
	sim::devices_teardown();
}

World &World::get()
{
	/* Never destroyed: the benchmarks that follow replace the simulated
	 * world, and the consumer's files die with it. */
	static World *w = new World;
	return *w;
}

World::World()
	: m_capture({.tracepoints = {TP_SYS_EXIT, TP_SCHED_SWITCH}, .syscalls = {NR_IO_SETUP, NR_READ}})
{
	/* One microsecond per clock read: a ring reports its statistics once
	 * per million events, as it would under a heavy real load. */
	sim::set_time_step(1000);
	m_ring = consumer_ring(m_capture.consumer(), 0);

	traced = sim::create_process(100, "bench");
	other = sim::create_process(101, "other");
	sim::set_current(traced);
	sim::put_user_bytes(traced, USER_BUF, std::string(READ_BYTES, 'z'));
	generic_regs = sim::make_syscall_regs(NR_IO_SETUP, {});
	read_regs = sim::make_syscall_regs(NR_READ, {3, USER_BUF, READ_BYTES});
	read_regs.regs[0] = READ_BYTES;
}

} // namespace bench
