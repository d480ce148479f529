/*
 * What the probes leave out on a PREEMPT_RT kernel, where spinlock_t and
 * rwlock_t sleep and the probes run with preemption disabled: every value
 * whose kernel lookup takes such a lock is recorded empty (the paths that
 * d_path builds, which may retry under rename_lock and mount_lock; the
 * cgroup paths, built under kernfs' rename lock; a local socket's peer
 * name, read under the socket's state lock), while everything read under
 * RCU alone stays. On other kernels the cases skip.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include "vmcapture.h"

namespace {

constexpr uint16_t EV_EXECVE_X = 293;
constexpr uint32_t NR_CLONE = 220, NR_EXECVE = 221, NR_SENDTO = 206;

void need_rt()
{
	if (!vmt::preempt_rt())
		VM_SKIP("not a PREEMPT_RT kernel (/sys/kernel/realtime)");
}

} // namespace

VM_TEST(exec_event_keeps_the_image_but_no_lock_taken_values)
{
	need_rt();
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT, vmt::TP_FORK, vmt::TP_EXEC}, {NR_CLONE, NR_EXECVE});
	const pid_t child = fork();
	if (child == 0) {
		const char *argv[] = {"true", "rt", nullptr}, *envp[] = {nullptr};
		execve("/bin/true", (char **)argv, (char **)envp);
		_exit(127);
	}
	int st = 0;
	CHECK_EQ(waitpid(child, &st, 0), child);
	const vmt::Events ev = vmt::select(c.drain(), [&](const vmt::Event &e) {
		return e.type() == EV_EXECVE_X && e.tid() == child;
	});
	CHECK_MSG(ev.size() == 1, vmt::summary(ev));
	CHECK_EQ(ev[0].i("res"), 0);
	CHECK_EQ(ev[0].text("exe"), "true");
	CHECK_EQ(ev[0].text("comm"), "true");
	CHECK_EQ(ev[0].raw("cgroups"), "");
	CHECK_EQ(ev[0].text("trusted_exepath"), "");
}

VM_TEST(local_socket_peer_name_is_left_out_of_a_send)
{
	need_rt();
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT}, {NR_SENDTO});
	unlink("/tmp/morvo-rt.sock");
	sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	strcpy(sa.sun_path, "/tmp/morvo-rt.sock");
	const int srv = socket(AF_UNIX, SOCK_STREAM, 0), cli = socket(AF_UNIX, SOCK_STREAM, 0);
	CHECK_EQ(bind(srv, (sockaddr *)&sa, sizeof(sa)), 0);
	CHECK_EQ(listen(srv, 1), 0);
	CHECK_EQ(connect(cli, (sockaddr *)&sa, sizeof(sa)), 0);
	/* No address given: the tuple's path is the peer's bound name. */
	CHECK_EQ(sendto(cli, "x", 1, 0, nullptr, 0), 1);
	const vmt::Events ev = vmt::select(c.drain(), [&](const vmt::Event &e) {
		return e.type() == PPME_SENDTO_X && e.tid() == vmt::gettid_();
	});
	CHECK_MSG(ev.size() == 1, vmt::summary(ev));
	const morvo::SockTuple t = ev[0].param("tuple").tuple();
	CHECK(t.src_id != 0 && t.dst_id != 0);
	CHECK_EQ(std::string(t.path), "");
	close(cli);
	close(srv);
}

VM_TEST_MAIN()
