/*
 * The minimal tracer the recorder is measured against (see the header).
 */
#include "baseline_tracer.h"

#include "bench_world.h"
#include "main/consumer.h"
#include "main/recorder.h"
#include "main/ring.h"
#include "tables/event_info.h"
#include "tables/syscall_table.h"

namespace bench {

namespace {

// Timestamp 8, tid 8, length 4, event type 2 and parameter count 4 make 26; the puts in
// write_record use these offsets.
constexpr u32 HEADER_BYTES = 26;

/* The values of one record, gathered once for all consumers. */
struct Values {
	bool generic;
	u32 event_type;
	u32 nparams;
	u16 code, nr;           /* generic exit */
	s64 res, fd;            /* read exit */
	u64 buf;
	u32 size;
};

void write_record(Consumer *c, const Values &v, u64 ts)
{
	if (!(PLAT_READ_ONCE(c->tp_set) & (1u << TP_SYS_EXIT)))
		return;
	if (!plat_test_bit64(v.nr, c->syscall_mask))
		return;
	CpuRing *ring = consumer_ring(c, plat_smp_processor_id());
	if (!ring->info)
		return;
	// A count other than 1 means another writer already holds this ring, so the event is given up
	// before it is counted in n_events. Every later exit must drop the guard, or the ring would
	// refuse all further records.
	if (plat_atomic_inc_return(&ring->busy) != 1) {
		plat_atomic_dec(&ring->busy);
		return;
	}
	RingInfo *info = ring->info;
	ring_count(&info->n_events);

	const u32 size = (u32)c->buffer_bytes_dim;
	const u32 head = ring->head;
	const u32 free = ring_free_space(head, __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE), size);
	// The record is written in one piece from head, so it may run past size into the slack but
	// must end there: with head at size - 10, room is at most RING_SLACK + 9.
	const u32 room = min_t<u32>(free, size + RING_SLACK - 1 - head);
	const u32 payload = !v.generic && v.res > 0 ? min_t<u32>((u32)v.res, PLAT_READ_ONCE(c->settings.snaplen)) : 0;
	// A 64-byte read with snaplen 80 has 84 data bytes; with four parameters len is 26 + 8 + 84 =
	// 118.
	const u32 data_bytes = v.generic ? 2 + 2 : 8 + payload + 8 + 4;
	const u32 len = HEADER_BYTES + 2 * v.nparams + data_bytes;
	if (len > room) {
		ring_count(&info->n_drops_buffer);
		plat_atomic_dec(&ring->busy);
		return;
	}

	u8 *rec = ring->data + head;
	put_le64(rec, ts);
	put_le64(rec + 8, (u64)(s64)plat_task_pid(plat_current()));
	put_le32(rec + 16, len);
	put_le16(rec + 20, (u16)v.event_type);
	put_le32(rec + 22, v.nparams);
	u8 *lens = rec + HEADER_BYTES;
	u8 *p = lens + 2 * v.nparams;
	bool ok = true;
	if (v.generic) {
		put_le16(lens, 2);
		put_le16(lens + 2, 2);
		put_le16(p, v.code);
		put_le16(p + 2, v.nr);
	} else {
		put_le16(lens, 8);
		put_le16(lens + 2, (u16)payload);
		put_le16(lens + 4, 8);
		put_le16(lens + 6, 4);
		put_le64(p, (u64)v.res);
		plat_pagefault_disable();
		ok = plat_copy_from_user_inatomic(p + 8, v.buf, payload) == 0;
		plat_pagefault_enable();
		put_le64(p + 8 + payload, (u64)v.fd);
		put_le32(p + 16 + payload, v.size);
	}
	// After a failed copy head is not committed, so readers never see the partial record.
	if (ok)
		ring_commit(ring, len, size);
	else
		ring_count(&info->n_drops_page_fault);
	plat_atomic_dec(&ring->busy);
}

} // namespace

void baseline_sys_exit_probe(void *, plat_regs *regs, long)
{
	// Sign extension turns a number of -1 into a huge unsigned value, which the range check below
	// rejects.
	const s64 nr = (s32)plat_regs_syscall_nr(regs);
	if ((u64)nr >= SYSCALL_TABLE_SIZE)
		return;
	const SyscallEntry &row = g_syscall_table[nr];
	Values v = {};
	v.generic = !(row.flags & UF_USED);
	v.event_type = v.generic ? (u32)PPME_SYSCALL_X : row.exit_event;
	v.nparams = g_event_info[v.event_type].nparams;
	v.nr = (u16)nr;
	if (v.generic) {
		v.code = (u16)row.syscall_code;
	} else if (nr == NR_READ) {
		u64 args[6];
		plat_regs_syscall_args(regs, args);
		v.res = (s64)plat_regs_get(regs, 0);
		v.fd = (s32)args[0];
		v.buf = args[1];
		v.size = (u32)args[2];
	} else {
		return;
	}
	// Read once, so all consumers get the same timestamp.
	const u64 ts = plat_ktime_real_ns();
	for_each_consumer_rcu([&](Consumer *c) { write_record(c, v, ts); });
}

} // namespace bench
