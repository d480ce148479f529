/*
 * What stands behind the C interface's opaque types: a handle is one
 * consumer (a DeviceSet over a backend) with its stream, its selection and
 * the items made ready for morvo_next(); an item is a stream item with its
 * decoded parameters and the thread's process and command name as the
 * stream had taught them when the item was read.
 *
 * One thread per handle, like the DeviceSet it holds.
 */
#ifndef MORVO_CAPI_HANDLE_H
#define MORVO_CAPI_HANDLE_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "decoder.h"
#include "device_set.h"
#include "idle_wait.h"
#include "morvo.h"
#include "ring_reader.h"
#include "ring_stream.h"
#include "thread_table.h"

struct morvo_event {
	morvo::StreamItem item;
	morvo::DecodedEvent decoded;
	bool decoded_ok = false;
	int64_t pid = -1;
	std::string comm;
	bool comm_known = false;
	/* NUL-terminated copies of string parameters, made on request. */
	std::vector<std::unique_ptr<std::string>> strings;
	std::vector<std::pair<std::string_view, uint64_t>> breakdown;
};

struct morvo_handle {
	enum class State : uint8_t { opened, started, stopped };

	explicit morvo_handle(std::unique_ptr<morvo::Backend> b) : backend(std::move(b)), devs(*backend), idle(devs) {}

	std::unique_ptr<morvo::Backend> backend;
	morvo::DeviceSet devs;
	morvo::IdleWait idle;
	std::unique_ptr<morvo::RingReader> reader;
	std::unique_ptr<morvo::RingStream> stream;
	morvo::ThreadTable threads;
	std::deque<std::unique_ptr<morvo_event>> ready;
	std::unique_ptr<morvo_event> current;
	State state = State::opened;

	std::vector<uint32_t> syscalls;
	std::vector<uint32_t> tracepoints;
	bool keep_self = false;
	int64_t self_pid = -1, self_tid = -1;

	morvo_stats stats{};
};

namespace morvo::capi {

/* morvo_open() over any backend (the simulator's in the tests). */
[[nodiscard]] int open_handle(std::unique_ptr<Backend> backend, unsigned flags, morvo_handle **out);

} // namespace morvo::capi

#endif
