/*
 * The device backend's wait on files that cannot be polled for readiness:
 * a file without a poll operation answers at once, writable included, and
 * the backend says so instead of reporting it ready (its caller would spin).
 */
#include <gtest/gtest.h>

#include "backend.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

TEST(DeviceBackendWait, AFileWithoutPollIsNotWaitedOn)
{
	char dir[] = "/tmp/morvo-wait-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	ASSERT_EQ(symlink("/dev/null", (std::string(dir) + "/morvo0").c_str()), 0);
	auto backend = morvo::make_device_backend(dir);
	const int h = backend->open(0);
	ASSERT_GE(h, 0);
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(backend->wait({h}, 5000), -EOPNOTSUPP);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "answered at once";
	backend->close(h);
	std::filesystem::remove_all(dir);
}

} // namespace
