# Shared by the vm/ scripts (sourced, bash): where the arm64 kernel, its
# headers and busybox are cached, how to fetch them, and how to build the
# module and the guest programs.
#
# The kernel series is chosen with MORVO_KERNEL ("6.1", the default, or
# "6.12", each with Debian's flavours: "6.1-cloud", "6.1-rt", "6.12-cloud",
# "6.12-rt", "6.12-16k"; or one built from source, see kernel-build.sh);
# within a Debian series the newest ABI that has both an image and headers
# is used. Everything fetched lives under $VM_CACHE (vm/.cache unless
# MORVO_VM_CACHE says otherwise) and is re-used when present, so a cached
# machine needs no network at all.

VM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$VM_DIR/.." && pwd)
VM_CACHE=${MORVO_VM_CACHE:-$VM_DIR/.cache}
# Guest tools (the syscall fuzzer) may be cached apart from the kernels.
VM_TOOLS_CACHE=${MORVO_VM_TOOLS_CACHE:-$VM_CACHE}
VM_OUT=${MORVO_VM_OUT:-$VM_DIR/out}
VM_SERIES=${MORVO_KERNEL:-6.1}
CROSS_COMPILE=aarch64-linux-gnu-

vm_die() {
	echo "vm: $*" >&2
	exit 1
}

vm_note() {
	echo "vm: $*" >&2
}

# The host tools: cross compilers, qemu, cpio. scripts/install-deps is quiet
# when everything is installed.
vm_need_tools() {
	"$REPO_DIR/scripts/install-deps" || vm_die "installing the host tools failed"
	for t in ${CROSS_COMPILE}gcc ${CROSS_COMPILE}g++ qemu-system-aarch64 cpio gzip; do
		command -v "$t" >/dev/null || vm_die "$t is missing"
	done
}

# apt needs the arm64 package lists to see the arm64 kernel packages.
vm_apt_ready() {
	[ -n "$VM_APT_READY" ] && return 0
	local sudo=""
	[ "$(id -u)" -ne 0 ] && sudo=sudo
	if ! dpkg --print-foreign-architectures | grep -qx arm64; then
		$sudo dpkg --add-architecture arm64 || vm_die "dpkg --add-architecture arm64 failed"
		$sudo apt-get update -qq >/dev/null || vm_die "apt-get update failed"
		VM_APT_UPDATED=1
	fi
	VM_APT_READY=1
}

# Debian's kernel flavours, by the series' suffix: the package and release
# suffix, and the suffix of the common headers package it needs.
VM_DEBIAN_SERIES="6.1 6.1-cloud 6.1-rt 6.12 6.12-cloud 6.12-rt 6.12-16k"

# Package-name patterns of one series: VM_BASE_SERIES, VM_FLAVOUR (the
# release suffix, e.g. "rt-arm64"), VM_COMMON_SUFFIX and VM_ABI_RE. The 6.1
# ABIs are "6.1.0-NN", the 6.12 ones "6.12.NNN+deb12"; kbuild is one package
# for all 6.1 ABIs (so its version must be pinned) and one per ABI for 6.12.
vm_series_patterns() {
	[[ " $VM_DEBIAN_SERIES " == *" $VM_SERIES "* ]] ||
		vm_die "unknown kernel series '$VM_SERIES' ($VM_DEBIAN_SERIES, or built: $VM_SOURCE_KERNELS)"
	VM_BASE_SERIES=${VM_SERIES%%-*}
	VM_COMMON_SUFFIX=""
	case "$VM_SERIES" in
	*-cloud) VM_FLAVOUR=cloud-arm64 ;;
	*-rt) VM_FLAVOUR=rt-arm64; VM_COMMON_SUFFIX=-rt ;;
	*-16k) VM_FLAVOUR=arm64-16k ;;
	*) VM_FLAVOUR=arm64 ;;
	esac
	case "$VM_BASE_SERIES" in
	6.1) VM_ABI_RE='6\.1\.0-[0-9]+' ;;
	6.12) VM_ABI_RE='6\.12\.[0-9]+\+deb12' ;;
	esac
}

vm_kbuild_package() {
	case "$VM_BASE_SERIES" in
	6.1) echo "linux-kbuild-6.1" ;;
	*) echo "linux-kbuild-$1" ;;
	esac
}

# Newest ABI of the series that has both the unsigned image and the arm64
# headers: two name searches compared, no per-candidate look-ups.
vm_newest_abi() {
	vm_series_patterns
	local images headers abi
	images=$(apt-cache search --names-only "^linux-image-${VM_ABI_RE}-${VM_FLAVOUR}-unsigned\$" |
		sed -E "s/^linux-image-(.*)-${VM_FLAVOUR}-unsigned .*/\\1/" | sort -u)
	headers=$(apt-cache search --names-only "^linux-headers-${VM_ABI_RE}-${VM_FLAVOUR}\$" |
		sed -E "s/^linux-headers-(.*)-${VM_FLAVOUR} .*/\\1/" | sort -u)
	abi=$(comm -12 <(echo "$images") <(echo "$headers") | sed '/^$/d' | sort -V | tail -1)
	echo "$abi"
}

# Downloads and unpacks one kernel series into $VM_CACHE/linux-$VM_SERIES.
# Only the image's /boot is kept (the modules are not needed in the guest).
vm_fetch_kernel() {
	# Some kernels are built here, not fetched (vm/kernel-build.sh).
	vm_is_source_kernel "$VM_SERIES" && { vm_build_source_kernel "$VM_SERIES"; return; }
	local dest="$VM_CACHE/linux-$VM_SERIES"
	[ -f "$dest/.complete" ] && return 0
	vm_apt_ready
	vm_series_patterns
	local abi
	abi=$(vm_newest_abi)
	if [ -z "$abi" ] && [ -z "$VM_APT_UPDATED" ]; then
		apt-get update -qq >/dev/null 2>&1 || true
		VM_APT_UPDATED=1
		abi=$(vm_newest_abi)
	fi
	[ -n "$abi" ] || vm_die "no Debian $VM_SERIES arm64 kernel with both image and headers found"
	local version kver="$abi-$VM_FLAVOUR"
	version=$(apt-cache madison "linux-headers-$kver:arm64" | awk -F'|' '{gsub(/ /,"",$2); print $2}' |
		sort -V | tail -1)
	[ -n "$version" ] || vm_die "no version for linux-headers-$kver"
	vm_note "fetching Debian kernel $kver ($version)"

	local tmp="$dest.tmp"
	rm -rf "$tmp"
	mkdir -p "$tmp/debs" "$tmp/root"
	(cd "$tmp/debs" && apt-get download -qq -o APT::Sandbox::User=root \
		"linux-image-$kver-unsigned:arm64=$version" \
		"linux-headers-$kver:arm64=$version" \
		"linux-headers-$abi-common$VM_COMMON_SUFFIX=$version" \
		"$(vm_kbuild_package "$abi"):amd64=$version") >/dev/null ||
		vm_die "apt-get download of the $abi kernel packages failed"
	local deb
	for deb in "$tmp"/debs/*.deb; do
		case "$(basename "$deb")" in
		linux-image-*)
			# Only /boot, and the guest modules out of the same package.
			local pats
			mapfile -t pats < <(vm_guest_module_patterns "$kver")
			dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp/root" --wildcards './boot/*' "${pats[@]}" &&
				vm_collect_guest_modules "$tmp/root" "$kver" "$tmp/guest-modules" &&
				rm -rf "$tmp/root/lib"
			;;
		*) dpkg-deb -x "$deb" "$tmp/root" ;;
		esac || vm_die "unpacking $deb failed"
	done
	rm -rf "$tmp/debs"

	# The arm64 headers include the common ones by an absolute /usr/src path;
	# make -C runs from the headers directory, so a relative include keeps the
	# cache relocatable.
	local kdir="$tmp/root/usr/src/linux-headers-$kver"
	[ -f "$kdir/Makefile" ] || vm_die "headers Makefile missing in $kdir"
	sed -i -E "s|^include /usr/src/(linux-headers-[^/]+-common[^/]*)/|include ../\1/|" "$kdir/Makefile"
	grep -q '^include \.\./' "$kdir/Makefile" || vm_die "unexpected headers Makefile: $(cat "$kdir/Makefile")"
	[ -f "$tmp/root/boot/vmlinuz-$kver" ] || vm_die "kernel image missing"

	printf '%s\n' "$abi" >"$tmp/abi"
	printf '%s\n' "$kver" >"$tmp/kver"
	printf '%s\n' "$version" >"$tmp/version"
	touch "$tmp/.complete"
	rm -rf "$dest"
	mv "$tmp" "$dest"
}

vm_fetch_busybox() {
	local dest="$VM_CACHE/busybox"
	[ -f "$dest/.complete" ] && return 0
	vm_apt_ready
	local tmp="$dest.tmp"
	rm -rf "$tmp"
	mkdir -p "$tmp/debs" "$tmp/root"
	(cd "$tmp/debs" && apt-get download -qq -o APT::Sandbox::User=root busybox-static:arm64) >/dev/null ||
		vm_die "apt-get download busybox-static:arm64 failed"
	dpkg-deb -x "$tmp"/debs/*.deb "$tmp/root" || vm_die "unpacking busybox failed"
	[ -x "$tmp/root/bin/busybox" ] || vm_die "busybox binary missing"
	cp "$tmp/root/bin/busybox" "$tmp/busybox"
	dpkg-deb -f "$tmp"/debs/*.deb Version >"$tmp/version"
	rm -rf "$tmp/debs" "$tmp/root"
	touch "$tmp/.complete"
	rm -rf "$dest"
	mv "$tmp" "$dest"
}

# The syscall fuzzer for the robustness suite: Debian's arm64 trinity with
# the C library it needs (its only dependency), unpacked, never installed.
# Sets TRINITY_DIR, a folder holding the trinity program and lib/ with the
# loader and libc; in the guest it runs as LIB/ld-linux-aarch64.so.1
# --library-path LIB trinity ...
vm_fetch_trinity() {
	local dest="$VM_TOOLS_CACHE/trinity"
	TRINITY_DIR="$dest/fuzzer"
	[ -f "$dest/.complete" ] && return 0
	vm_apt_ready
	local tmp="$dest.tmp"
	rm -rf "$tmp"
	mkdir -p "$tmp/debs" "$tmp/root" "$tmp/fuzzer/lib"
	(cd "$tmp/debs" && apt-get download -qq -o APT::Sandbox::User=root trinity:arm64 libc6:arm64) >/dev/null ||
		vm_die "apt-get download of trinity:arm64 and libc6:arm64 failed"
	local deb
	for deb in "$tmp"/debs/*.deb; do
		dpkg-deb -x "$deb" "$tmp/root" || vm_die "unpacking $deb failed"
	done
	[ -x "$tmp/root/usr/bin/trinity" ] || vm_die "trinity binary missing"
	cp "$tmp/root/usr/bin/trinity" "$tmp/fuzzer/trinity"
	cp -L "$tmp/root/lib/ld-linux-aarch64.so.1" "$tmp/fuzzer/lib/" ||
		vm_die "the arm64 loader is missing from libc6"
	cp -L "$tmp/root/lib/aarch64-linux-gnu/"lib{c,m}.so.6 "$tmp/fuzzer/lib/" ||
		vm_die "libc.so.6 is missing from libc6"
	for deb in "$tmp"/debs/*.deb; do
		dpkg-deb -f "$deb" Package Version | paste -sd' '
	done >"$tmp/versions"
	rm -rf "$tmp/debs" "$tmp/root"
	touch "$tmp/.complete"
	rm -rf "$dest"
	mv "$tmp" "$dest"
}

# Kernel modules of the cached series that guest tests load (insmod), as
# paths below lib/modules/KVER/kernel. They come from the series' own image
# package, fetched again only for them; compressed ones are unpacked here,
# so the guest's insmod needs no decompressor.
VM_GUEST_MODULES="fs/overlayfs/overlay.ko"

# The tar patterns of the guest modules in an image package of release $1.
vm_guest_module_patterns() {
	local m
	for m in $VM_GUEST_MODULES; do
		printf '%s\n' "./lib/modules/$1/kernel/$m*"
	done
}

# Copies the guest modules of release $2 from an unpacked image at $1 into
# the folder $3 (uncompressed, one file per module, named by its base name)
# and marks it complete.
vm_collect_guest_modules() {
	local root=$1 kver=$2 out=$3 m
	mkdir -p "$out"
	for m in $VM_GUEST_MODULES; do
		local f="$root/lib/modules/$kver/kernel/$m"
		if [ -f "$f" ]; then
			cp "$f" "$out/$(basename "$m")"
		elif [ -f "$f.xz" ]; then
			xz -dc "$f.xz" >"$out/$(basename "$m")"
		else
			vm_die "module $m not in the $kver image"
		fi
	done
	printf '%s\n' "$VM_GUEST_MODULES" >"$out/.list"
	touch "$out/.complete"
}

# Sets GUEST_MODULES to the folder that holds them (one file per module,
# named by its base name). A kernel fetched by vm_fetch_kernel has them
# already; an older cache, or a changed list, downloads the image again.
vm_fetch_guest_modules() {
	local dest="$VM_CACHE/linux-$VM_SERIES/guest-modules"
	GUEST_MODULES="$dest"
	[ -f "$dest/.complete" ] && [ "$(cat "$dest/.list")" = "$VM_GUEST_MODULES" ] && return 0
	vm_apt_ready
	local kver version tmp="$dest.tmp.$$"
	vm_kernel_env
	kver=$KVER
	version=$(cat "$VM_CACHE/linux-$VM_SERIES/version")
	vm_note "fetching guest modules of $kver ($VM_GUEST_MODULES)"
	rm -rf "$tmp"
	mkdir -p "$tmp/deb" "$tmp/root"
	(cd "$tmp/deb" && apt-get download -qq -o APT::Sandbox::User=root \
		"linux-image-$kver-unsigned:arm64=$version") >/dev/null ||
		vm_die "apt-get download of the $kver image failed"
	local pats
	mapfile -t pats < <(vm_guest_module_patterns "$kver")
	dpkg-deb --fsys-tarfile "$tmp"/deb/*.deb | tar -x -C "$tmp/root" --wildcards "${pats[@]}" ||
		vm_die "unpacking the guest modules failed"
	vm_collect_guest_modules "$tmp/root" "$kver" "$tmp/mods"
	rm -rf "$dest"
	mv "$tmp/mods" "$dest"
	rm -rf "$tmp"
}

# Sets KABI, KVER, KVERSION, KDIR and KIMAGE for the cached series.
vm_kernel_env() {
	local dest="$VM_CACHE/linux-$VM_SERIES"
	[ -f "$dest/.complete" ] || vm_die "kernel $VM_SERIES not fetched (run vm/fetch)"
	KABI=$(cat "$dest/abi")
	KVERSION=$(cat "$dest/version")
	# Caches made before the flavours had no kver file: generic flavour.
	KVER=$(cat "$dest/kver" 2>/dev/null || echo "$KABI-arm64")
	KDIR="$dest/root/usr/src/linux-headers-$KVER"
	KIMAGE="$dest/root/boot/vmlinuz-$KVER"
	BUSYBOX="$VM_CACHE/busybox/busybox"
}

vm_fetch_all() {
	vm_need_tools
	vm_fetch_kernel
	vm_fetch_busybox
	vm_kernel_env
}

# Builds morvo.ko for the cached series in $VM_OUT/module-$KVER, a mirror of
# driver/ made of symbolic links, so that the objects of two kernels (and of
# concurrent builds) never land in the source tree. Sets MODULE_KO.
vm_build_module() {
	local out="$VM_OUT/module-$KVER"
	mkdir -p "$out"
	(
		# Two harnesses started at once must not build in one folder.
		flock 9
		cp -rsf "$REPO_DIR/driver/." "$out/"
		# Sources removed from driver/ leave dangling links behind.
		find "$out" -xtype l -delete
		# 6.12 would run pahole to add BTF type data to the module; nothing
		# here reads it, so the step is turned off rather than another tool
		# installed.
		make -s -j"$(nproc)" -C "$out" KDIR="$KDIR" CROSS_COMPILE="$CROSS_COMPILE" \
			MORVO_WERROR=1 CONFIG_DEBUG_INFO_BTF_MODULES= $(vm_kernel_make_vars) modules
	) 9>"$VM_OUT/.module-$KVER.lock" || vm_die "module build failed for $KVER"
	MODULE_KO="$out/morvo.ko"
	[ -f "$MODULE_KO" ] || vm_die "no morvo.ko after the build"
	"$REPO_DIR/scripts/check-no-ctors" "$MODULE_KO" $(find "$out/src" -name '*.o') ||
		vm_die "constructor section found"
}

# ---- Static arm64 programs for the guest ------------------------------------
#
# Guest programs (the tests, the bench, morvo-capture) link the consumer
# library of userspace/lib and the driver's constant tables, which are the
# decoder's schema; the library is built once into an archive, so that a
# program pulls only the objects it needs (the filler table, which names the
# driver's fillers, is never pulled). MORVO_NO_SIM leaves the simulator out.

VM_GUEST_DIR="$VM_OUT/guest"
VM_GUEST_INC=(-I"$REPO_DIR/tests/vm" -I"$REPO_DIR/userspace/lib" -I"$REPO_DIR/driver/src"
	-I"$REPO_DIR/driver/include")
VM_GUEST_CXXFLAGS=(-std=gnu++20 -O2 -g0 -pthread -DMORVO_NO_SIM -Wall -Wextra -Wno-missing-field-initializers)

# Whether anything under the given folders (files, or the folders themselves,
# whose times move when an entry is added or removed) is newer than $1.
vm_stale() {
	local target=$1
	shift
	[ -f "$target" ] || return 0
	[ -n "$(find "$@" -newer "$target" -print -quit 2>/dev/null)" ]
}

# Builds $VM_GUEST_DIR/libmorvo_guest.a when its sources changed; sets
# GUEST_LIB. Parallel runs of the vm/ scripts share it under a lock.
vm_build_guest_lib() {
	GUEST_LIB="$VM_GUEST_DIR/libmorvo_guest.a"
	mkdir -p "$VM_GUEST_DIR"
	(
		flock 9
		vm_stale "$GUEST_LIB" "$REPO_DIR/userspace/lib" "$REPO_DIR/driver/src/tables" \
			"$REPO_DIR/driver/src/platform" "$REPO_DIR/driver/include" || exit 0
		local obj="$VM_GUEST_DIR/obj" src pids=() fail=0
		rm -rf "$obj"
		mkdir -p "$obj"
		for src in "$REPO_DIR"/userspace/lib/*.cpp; do
			[ -f "$src" ] || continue
			${CROSS_COMPILE}g++ "${VM_GUEST_CXXFLAGS[@]}" "${VM_GUEST_INC[@]}" -c "$src" \
				-o "$obj/lib_$(basename "$src" .cpp).o" &
			pids+=($!)
		done
		# The tables are freestanding core code: built as the core builds them.
		for src in "$REPO_DIR"/driver/src/tables/*.cpp; do
			${CROSS_COMPILE}g++ -std=gnu++20 -O2 -g0 -ffreestanding -fno-exceptions -fno-rtti \
				-fno-threadsafe-statics -nostdinc -Werror -Wall -Wextra -Wno-missing-field-initializers \
				-I"$REPO_DIR/driver/src" -I"$REPO_DIR/driver/include" -c "$src" \
				-o "$obj/tables_$(basename "$src" .cpp).o" &
			pids+=($!)
		done
		for pid in "${pids[@]}"; do
			wait "$pid" || fail=1
		done
		[ "$fail" = 0 ] || exit 1
		rm -f "$GUEST_LIB.tmp"
		${CROSS_COMPILE}ar rcs "$GUEST_LIB.tmp" "$obj"/*.o && mv "$GUEST_LIB.tmp" "$GUEST_LIB"
	) 9>"$VM_GUEST_DIR/.lock" || vm_die "building the consumer library for the guest failed"
}

# vm_build_compat_workloads DIR: the workload of t_compat32 as a static
# armhf (AArch32) program and as a static arm64 one, DIR/workload32 and
# DIR/workload64, rebuilt when its source changed.
COMPAT_CROSS_COMPILE=arm-linux-gnueabihf-
vm_build_compat_workloads() {
	local dir=$1 src="$REPO_DIR/tests/vm/compat/workload.c" w cc
	command -v ${COMPAT_CROSS_COMPILE}gcc >/dev/null || vm_die "${COMPAT_CROSS_COMPILE}gcc missing (scripts/install-deps)"
	mkdir -p "$dir"
	for w in 32 64; do
		[ "$w" = 32 ] && cc=${COMPAT_CROSS_COMPILE}gcc || cc=${CROSS_COMPILE}gcc
		vm_stale "$dir/workload$w" "$(dirname "$src")" || continue
		$cc -O2 -Wall -Wextra -Werror -static -o "$dir/workload$w.tmp.$$" "$src" &&
			mv "$dir/workload$w.tmp.$$" "$dir/workload$w" || return 1
	done
}

# vm_build_guest_program OUT SOURCE... [-- EXTRA FLAGS]: one static program,
# rebuilt when a source, a header it may include or the library changed.
vm_build_guest_program() {
	local out=$1
	shift
	local srcs=() extra=()
	while [ $# -gt 0 ] && [ "$1" != "--" ]; do
		srcs+=("$1")
		shift
	done
	[ "$1" = "--" ] && shift
	extra=("$@")
	local dirs=()
	for s in "${srcs[@]}"; do
		dirs+=("$(dirname "$s")")
	done
	if ! vm_stale "$out" "${dirs[@]}" "$GUEST_LIB" "$REPO_DIR/userspace/lib" "$REPO_DIR/driver/include" \
		"$REPO_DIR/driver/src/tables" "$REPO_DIR/tests/vm"; then
		return 0
	fi
	mkdir -p "$(dirname "$out")"
	${CROSS_COMPILE}g++ "${VM_GUEST_CXXFLAGS[@]}" "${VM_GUEST_INC[@]}" "${extra[@]}" -static \
		-o "$out.tmp.$$" "${srcs[@]}" "$GUEST_LIB" && mv "$out.tmp.$$" "$out"
}

# ---- The examples, against the staged libmorvo ----------------------------
#
# libmorvo cross-built for arm64 by its CMake build (the library alone),
# installed into a staging tree as a package build installs it, and the
# examples built against that tree by its pkg-config file alone, linked
# statically (the guest has no C library of its own). The library build is
# incremental; the examples are linked anew each time. Sets EXAMPLE_BINS.

VM_LIB_STAGE="$VM_OUT/libmorvo-stage"
vm_build_examples() {
	local build="$VM_OUT/libmorvo-arm64" out="$VM_OUT/examples"
	mkdir -p "$out"
	(
		flock 9
		if [ ! -f "$build/CMakeCache.txt" ]; then
			cmake -S "$REPO_DIR" -B "$build" -DMORVO_LIBRARY_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
				-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
				-DCMAKE_C_COMPILER="${CROSS_COMPILE}gcc" -DCMAKE_CXX_COMPILER="${CROSS_COMPILE}g++" \
				-DCMAKE_INSTALL_PREFIX=/usr >"$out/cmake.log" 2>&1 || { cat "$out/cmake.log" >&2; exit 1; }
		fi
		cmake --build "$build" -j "${JOBS:-$(nproc)}" >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; exit 1; }
		rm -rf "$VM_LIB_STAGE"
		DESTDIR="$VM_LIB_STAGE" cmake --install "$build" >/dev/null || exit 1
		local pc
		pc=$(find "$VM_LIB_STAGE" -path '*/pkgconfig/morvo.pc' | head -1)
		[ -n "$pc" ] || { echo "no morvo.pc in the staged install" >&2; exit 1; }
		rm -rf "$out/src"
		mkdir -p "$out/src"
		cp "$REPO_DIR"/examples/*.[ch] "$REPO_DIR/examples/Makefile" "$out/src/"
		PKG_CONFIG_SYSROOT_DIR="$VM_LIB_STAGE" PKG_CONFIG_LIBDIR="$(dirname "$pc")" \
			make -s -C "$out/src" CC="${CROSS_COMPILE}gcc" STATIC=1 || exit 1
		mv "$out/src/procmon" "$out/src/netmon" "$out/"
	) 9>"$VM_OUT/.examples.lock" || vm_die "building libmorvo and the examples for the guest failed"
	EXAMPLE_BINS=("$out/procmon" "$out/netmon")
}

. "$VM_DIR/kernel-build.sh"
