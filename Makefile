# Top-level entry points. User-space builds go through CMake into build/
# (plus build-asan/ and build-tsan/ for the sanitizer runs); the kernel
# module and the VM tests go through vm/.

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
STRESS_SECONDS ?= 60

.PHONY: all build deps check unit-check asan-check tsan-check vm-check module-check stress stress-vm bench bench-vm demo \
	module module-install dkms-install install deb check-deb clean debug-kernel kernel-5.19 hardened-kernel check-debug debug-vm-check \
	check-matrix fuzz fuzz-check check-faults

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

build-asan/.configured:
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVO_SANITIZE=address >/dev/null && touch $@

build-tsan/.configured:
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_SANITIZE=thread >/dev/null && touch $@

unit-check: build
	@cd build && ctest --output-on-failure -j $(JOBS)

asan-check: deps build-asan/.configured
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# The concurrent recording test, short, and a poller against a producer,
# under ThreadSanitizer.
tsan-check: deps build-tsan/.configured
	@cmake --build build-tsan -j $(JOBS) --target morvo_scenario_tests
	@TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/morvo_scenario_tests \
		--gtest_filter='Stress*:ReadinessTest.NoWakeUpIsLostToAConcurrentProducer'

# The guest suite on Debian's 6.1 and 6.12 with the default CPU (the debug
# kernel, built from the 5.19 source, runs it again in debug-vm-check), and
# the short suite of vm/smoke-cases on the other CPU models and on Debian's
# other kernel flavours.
VM_OTHER_CPUS := neoverse-n1 max
VM_FLAVOURS := 6.1-cloud 6.1-rt 6.12-cloud 6.12-rt
# 16 KiB pages need a CPU with the 16 KiB translation granule, which the
# emulated cortex-a57 lacks.
VM_16K_CPU := neoverse-n1
VM_SMOKE_PAIRS := $(foreach k,6.1 6.12,$(foreach c,$(VM_OTHER_CPUS),$(k):$(c))) \
	$(foreach k,$(VM_FLAVOURS),$(k):cortex-a57) 6.12-16k:$(VM_16K_CPU)
vm-check: deps
	@vm/check
	@MORVO_PAIRS="$(VM_SMOKE_PAIRS)" vm/check --smoke

# The user's ways of building the module (KDIR and DKMS) for every cached kernel.
module-check: deps build
	@MORVO_KERNELS="6.1 6.12 debug $(VM_FLAVOURS) 6.12-16k" scripts/check-module-builds
	@MORVO_REQUIRE_COMPAT_UNISTD=1 build/bin/morvo_unit_tests --gtest_brief=1 --gtest_filter="CompatRouting.*"

# The short guest suite again on the debug kernel (KASAN, lockdep with RCU
# checking, UBSAN...), which reports what a production kernel shows only when
# it crashes; the kernel is built once into the VM cache. Every program on
# it runs in check-matrix (its boots take 15 minutes on 2 cores), the long
# robustness suite in check-debug.
debug-vm-check: deps
	@vm/check-debug --smoke

# The readers' coverage-guided fuzzers and the Python decoder's mutation
# run (tests/fuzz, scripts/fuzz), each for FUZZ_SECONDS; make check runs
# them for FUZZ_CHECK_SECONDS each.
FUZZ_SECONDS ?= 300
FUZZ_CHECK_SECONDS ?= 5
fuzz: deps
	@JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS)

fuzz-check: deps
	@JOBS=$(JOBS) scripts/fuzz $(FUZZ_CHECK_SECONDS)

check: unit-check asan-check tsan-check fuzz-check module-check vm-check debug-vm-check

# Injected allocation and copy faults under the module and kmemleak after
# load/unload cycles and consumer churn, on the debug kernel (vm/faults):
# hours on 2 cores, so only here and in check-matrix.
check-faults: deps
	@vm/faults

# Beyond make check's budget: the whole guest suite on every kernel of the
# harness (the 5.19 one built from source included) and every CPU model.
MATRIX_KERNELS ?= 6.1 6.12 5.19 $(VM_FLAVOURS)
MATRIX_CPUS ?= cortex-a57 $(VM_OTHER_CPUS)
check-matrix: deps
	@MORVO_KERNELS="$(MATRIX_KERNELS) 6.12-16k hardened" scripts/check-module-builds
	@MORVO_KERNELS="$(MATRIX_KERNELS)" MORVO_CPUS="$(MATRIX_CPUS)" vm/check
	@MORVO_KERNELS=6.12-16k MORVO_CPUS="$(VM_16K_CPU) max" vm/check
	@MORVO_KERNELS=hardened MORVO_CPUS=max vm/check
	@vm/check-debug --no-long-suite
	@vm/faults

stress: deps build-tsan/.configured
	@cmake --build build-tsan -j $(JOBS) --target morvo_scenario_tests
	@MORVO_STRESS_SECONDS=$(STRESS_SECONDS) TSAN_OPTIONS=halt_on_error=1 \
		build-tsan/bin/morvo_scenario_tests --gtest_filter='Stress*'

# The long robustness suite in the real kernels (the short one is in vm-check).
stress-vm: deps
	@vm/stress

# The kernel with the runtime checkers (KASAN, lockdep, UBSAN...), built from
# the 5.19 source into the VM cache, and the guest suites on it; the long
# robustness run takes hours on 2 cores, so it is not part of check (see
# README).
debug-kernel: deps
	@vm/build-kernel debug

# The 5.19 kernel (vm/run --kernel 5.19), from the same source.
kernel-5.19: deps
	@vm/build-kernel 5.19

# The clang-built kernel with kernel BTI, shadow call stacks and kCFI, from
# Debian's 6.1 source (vm/run --kernel hardened --cpu max).
hardened-kernel: deps
	@vm/build-kernel hardened

check-debug: deps
	@vm/check-debug

bench: build
	@build/bin/morvo_bench

bench-vm: deps
	@vm/bench

demo: deps
	@vm/demo

# make module KDIR=<tree>: against that kernel build tree; without KDIR, the
# running kernel's on an arm64 machine, elsewhere the cached Debian kernel
# (vm/build-module). module-install also installs it; dkms-install registers
# the driver with DKMS so that kernel upgrades rebuild it.
module: deps
	@if [ -n "$(KDIR)" ]; then scripts/build-module "$(KDIR)"; \
	elif [ "$$(uname -m)" = aarch64 ]; then scripts/build-module; \
	else vm/build-module; fi

module-install: deps
	@scripts/build-module --install $(KDIR)

dkms-install:
	@scripts/dkms-install

# make install [PREFIX=/usr/local] [DESTDIR=]: libmorvo (shared and static),
# morvo.h, morvo.pc, the CMake package, morvo-capture, morvo-schema, the
# Python decoder (as morvo-decode) and the man pages.
PREFIX ?= /usr/local
install: deps
	@cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build build -j $(JOBS) --target morvo morvo_static morvo-capture morvo-schema
	@DESTDIR="$(DESTDIR)" cmake --install build

# Debian packages (morvo-dkms, morvo-tools, libmorvo1, libmorvo-dev) into
# build-deb/; check-deb inspects them, runs lintian, builds the module from
# the packaged DKMS tree for Debian's 6.1 and 6.12 and loads it in their
# guests. Not part of check: the package build compiles the tools again.
DEB_TOOLS := debhelper dh-dkms dkms lintian dpkg-dev fakeroot
deb: deps
	@scripts/install-deps $(DEB_TOOLS)
	@JOBS=$(JOBS) scripts/build-deb

check-deb: deb
	@JOBS=$(JOBS) scripts/check-deb

clean:
	rm -rf build build-asan build-tsan build-deb build-fuzz
