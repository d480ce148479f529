/*
 * Fixture of the network filler tests: socket addresses as a process lays
 * them out in its memory, expected wire bytes written as hex text, and the
 * simulated sockets behind the current task's descriptors.
 */
#ifndef MORVO_TESTS_NET_FIXTURE_H
#define MORVO_TESTS_NET_FIXTURE_H

#include "filler_fixture.h"
#include "platform/sim/fs_model.h"
#include "platform/sim/net_model.h"

#include <arpa/inet.h>
#include <sstream>
#include <string>
#include <vector>

/* "02 7f 00 00 01" -> bytes. */
inline std::vector<u8> hex(const std::string &text)
{
	std::vector<u8> out;
	std::istringstream in(text);
	std::string b;
	while (in >> b)
		out.push_back((u8)std::stoul(b, nullptr, 16));
	return out;
}

inline std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

inline std::vector<u8> text_bytes(const std::string &s) { return {s.begin(), s.end()}; }

inline std::vector<u8> le64_bytes(u64 v)
{
	std::vector<u8> out(8);
	std::memcpy(out.data(), &v, 8);
	return out;
}

/* struct sockaddr_in / sockaddr_in6 / sockaddr_un bytes. */
inline std::string sockaddr_in4(const char *addr, u16 port)
{
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(port);
	inet_pton(AF_INET, addr, &sa.sin_addr);
	return {(const char *)&sa, sizeof(sa)};
}

inline std::string sockaddr_in6_(const char *addr, u16 port)
{
	sockaddr_in6 sa = {};
	sa.sin6_family = AF_INET6;
	sa.sin6_port = htons(port);
	sa.sin6_flowinfo = 0x12345678;
	sa.sin6_scope_id = 7;
	inet_pton(AF_INET6, addr, &sa.sin6_addr);
	return {(const char *)&sa, sizeof(sa)};
}

/* Family 1 and the path bytes as given (a leading NUL: abstract). */
inline std::string sockaddr_un_(const std::string &path)
{
	std::string s("\x01\x00", 2);
	return s + path;
}

struct NetTest : FillerTest {
	static constexpr u64 SOCKADDR_ADDR = 0x30000;   /* a socket address */
	static constexpr u64 LEN_ADDR = 0x31000;    /* a length variable */
	static constexpr u64 DATA_ADDR = 0x40000;   /* payload */
	static constexpr u64 UNMAPPED_ADDR = 0x7f0000;

	u64 put(u64 at, const std::string &bytes)
	{
		sim::put_user_bytes(proc, at, bytes);
		return at;
	}

	u64 put_u32(u64 at, u32 v) { return put(at, std::string((const char *)&v, 4)); }

	std::shared_ptr<sim::Socket> install(s32 fd, std::shared_ptr<sim::Socket> s)
	{
		sim::install_socket(proc, fd, s);
		return s;
	}
};

#endif
