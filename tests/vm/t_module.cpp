/*
 * Loading and unloading morvo.ko in the real kernel.
 */
#include "vmtest.h"

VM_TEST(load_and_unload)
{
	CHECK(!vmt::module_loaded());
	CHECK_EQ(vmt::load_module(), 0);
	CHECK(vmt::module_loaded());
	CHECK_EQ(vmt::read_line("/sys/module/morvo/initstate"), std::string("live"));
	CHECK_EQ(vmt::read_line("/sys/module/morvo/refcnt"), std::string("0"));
	/* Out of tree and unsigned: the kernel marks it so, and loads it anyway. */
	const std::string taint = vmt::read_line("/sys/module/morvo/taint");
	CHECK_MSG(taint.find('O') != std::string::npos, taint);
	CHECK_EQ(vmt::unload_module(), 0);
	CHECK(!vmt::module_loaded());
}

VM_TEST(second_load_and_extra_unload_are_refused)
{
	CHECK_EQ(vmt::load_module(), 0);
	CHECK_EQ(vmt::load_module(), -EEXIST);
	CHECK_EQ(vmt::unload_module(), 0);
	CHECK_EQ(vmt::unload_module(), -ENOENT);
}

VM_TEST(load_and_unload_fifty_times)
{
	for (int i = 0; i < 50; i++) {
		CHECK_EQ(vmt::load_module(), 0);
		CHECK_EQ(vmt::unload_module(), 0);
	}
	CHECK(!vmt::module_loaded());
}

VM_TEST_MAIN()
