/*
 * Simulated objects of the exec area and their builders: the argument and
 * environment areas of a memory descriptor (with their strings in user
 * memory), argv/envp pointer arrays as a program passes them to execve, and
 * controlling terminals.
 *
 * A controlling terminal is set and cleared under the signal struct's
 * siglock, as the kernel does (proc_set_tty, proc_clear_tty): the clearing
 * drops the signal struct's reference after the lock is released, so a
 * reader that looked without the lock would read a freed terminal. A test
 * may change the terminal this way from another thread while probes run,
 * or hold the siglock itself to stand for a task that has it.
 *
 * The other builders run on the test's thread before the probes that read
 * the objects, like every builder of the simulator.
 */
#ifndef MORVO_SIM_EXEC_MODEL_H
#define MORVO_SIM_EXEC_MODEL_H

#include "task.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

struct TtyDriver {
	u32 major = 0;
	u32 minor_start = 0;
};

struct Tty {
	s32 index = 0;
	std::shared_ptr<TtyDriver> driver; /* null: a torn-down terminal */
};

/* The pseudo-terminal slave driver of a Linux machine: major 136. */
constexpr u32 PTY_SLAVE_MAJOR = 136;
std::shared_ptr<Tty> make_tty(u32 major, u32 minor_start, s32 index);
inline std::shared_ptr<Tty> make_pty(s32 index) { return make_tty(PTY_SLAVE_MAJOR, 0, index); }

/* Makes tty (or none, when null) the controlling terminal of sig under its
 * siglock, and drops the reference to the one it replaces once the lock is
 * released: a hang-up, TIOCNOTTY or setsid when tty is null. Safe to call
 * from any thread. */
void set_controlling_tty(SignalStruct &sig, std::shared_ptr<Tty> tty);

/* The strings joined with their NULs, as the kernel lays out an argument
 * or environment area. */
std::string join_strings(const std::vector<std::string> &strings);

/*
 * Writes the strings back to back at addr of t's user memory (mapping the
 * pages) and points the argument (or environment) area of t's memory
 * descriptor at them. Returns the area's end.
 */
u64 set_arg_area(Task *t, u64 addr, const std::vector<std::string> &argv);
u64 set_env_area(Task *t, u64 addr, const std::vector<std::string> &envp);

/*
 * A NULL-terminated array of 64-bit string pointers at addr, the strings
 * right after it, all mapped: what a program hands execve. Returns the
 * address of the first byte after the last string.
 */
u64 put_string_array(Task *t, u64 addr, const std::vector<std::string> &strings);

} // namespace sim

#endif
