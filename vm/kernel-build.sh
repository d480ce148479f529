# Kernels built here from source (sourced by lib.sh, bash), as opposed to
# the Debian packages vm_fetch_kernel downloads. Each is a series name of
# vm/run --kernel:
#
#   5.19    the 5.19 tree the driver targets, with the guest's options only
#           (kernel-guest.config, kernel-5.19.config)
#   debug   the same 5.19 tree with the kernel's runtime checkers (KASAN,
#           lockdep, atomic-sleep, list and usercopy checks, UBSAN;
#           kernel-debug.config)
#   hardened  Debian's 6.1 source (the linux-source-6.1 package) built by
#           clang-16 with LLVM=-16: kernel BTI, shadow call stacks and kCFI
#           (kernel-hardened.config); run it on -cpu max, which has BTI
#           and pointer authentication
#
# The Debian source is downloaded once (apt-get download) into the cache.
# The 5.19 source is the tarball linux-5.19.tar.xz of the shared kernel
# folder (../shared/kernels or ../../shared/kernels from the checkout, or
# one of the folders MORVO_KERNEL_TARBALLS lists), checked against its known
# digest and unpacked once into the cache. Nothing is downloaded for these
# kernels.
#
# A kernel lives in the same cache as the fetched ones and in the same
# layout: $VM_CACHE/linux-<series>/{abi,version,.complete}, the image at
# root/boot/vmlinuz-$KVER and the build tree (which modules build against:
# `make modules` leaves the modules_prepare output and Module.symvers there)
# at root/usr/src/linux-headers-$KVER, so vm_kernel_env, vm_build_module and
# vm/run need nothing else. Its own overlay.ko is the guest module of the
# series.
#
# A build is reused while its stamp (the fragments' contents, the source's
# digest, the compiler's version) is unchanged; a changed stamp rebuilds in
# the same tree, so only what the change touches is compiled. Builds of one
# series are serialised by a lock in the cache.

VM_SOURCE_KERNELS="5.19 debug hardened"
VM_LINUX_5_19_SHA256=c6bb7513c2ca4f8c455ca3595882f98b2337358185aebeeacb7af02f11d57494
# Host tools a kernel build needs beyond what the module build needs.
VM_KERNEL_BUILD_TOOLS="flex bison"

vm_is_source_kernel() {
	[[ " $VM_SOURCE_KERNELS " == *" $1 "* ]]
}

# Sets SK_SOURCE (the source's cache name), SK_FRAGMENTS (the fragments, in
# merge order), SK_MAKE_VARS (the compiler selection of the kernel's make,
# which a module build against the tree repeats) and SK_TOOLS (host
# packages the compiler needs) for series $1.
vm_source_kernel_recipe() {
	SK_MAKE_VARS=""
	SK_TOOLS=""
	case "$1" in
	5.19) SK_SOURCE=linux-5.19; SK_FRAGMENTS="kernel-guest.config kernel-5.19.config" ;;
	debug) SK_SOURCE=linux-5.19; SK_FRAGMENTS="kernel-guest.config kernel-debug.config" ;;
	hardened)
		SK_SOURCE=linux-source-6.1
		SK_FRAGMENTS="kernel-guest.config kernel-hardened.config"
		SK_MAKE_VARS="LLVM=-16"
		SK_TOOLS="clang-16 lld-16 llvm-16"
		;;
	*) vm_die "no recipe for a kernel '$1'" ;;
	esac
}

# The make variables a module build against the cached series needs (the
# kernel's compiler), empty for a GCC-built kernel.
vm_kernel_make_vars() {
	cat "$VM_CACHE/linux-$VM_SERIES/make-vars" 2>/dev/null || true
}

vm_kernel_tarball() {
	local d
	for d in ${MORVO_KERNEL_TARBALLS:-} "$REPO_DIR/../shared/kernels" "$REPO_DIR/../../shared/kernels"; do
		[ -f "$d/$1.tar.xz" ] && { echo "$d/$1.tar.xz"; return 0; }
	done
	return 1
}

# Downloads Debian's source package $1 (linux-source-6.1) and unpacks its
# tarball into $2.
vm_fetch_debian_source() {
	local pkg=$1 tmp=$2 version
	vm_apt_ready
	version=$(apt-cache policy "$pkg" | awk '/Candidate:/ {print $2}')
	[ -n "$version" ] && [ "$version" != "(none)" ] || vm_die "no $pkg package in the archive"
	vm_note "fetching $pkg ($version)"
	mkdir -p "$tmp/debs" "$tmp/pkg"
	(cd "$tmp/debs" && apt-get download -qq -o APT::Sandbox::User=root "$pkg=$version") >/dev/null ||
		vm_die "apt-get download $pkg failed"
	dpkg-deb -x "$tmp"/debs/*.deb "$tmp/pkg" || vm_die "unpacking the source package failed"
	local tarball
	tarball=$(ls "$tmp"/pkg/usr/src/"$pkg".tar.* 2>/dev/null | head -1)
	[ -n "$tarball" ] || vm_die "no source tarball in $pkg"
	tar -xf "$tarball" -C "$tmp" || vm_die "unpacking $tarball failed"
	mv "$tmp/$pkg" "$tmp/src"
	rm -rf "$tmp/debs" "$tmp/pkg"
	printf '%s\n' "$pkg $version" >"$tmp/version"
}

# The fixes of vm/kernel-patches/<source>/ (kernel bugs that the tests hit
# and later kernels fixed), in order: their names and digests.
vm_kernel_patch_list() {
	local p
	for p in "$VM_DIR/kernel-patches/$1"/*.patch; do
		[ -f "$p" ] && printf '%s %s\n' "$(basename "$p")" "$(sha256sum <"$p" | cut -d' ' -f1)"
	done
	return 0
}

# Applies to the unpacked source $2 those fixes of source $1 that its
# record $2/../patches does not list yet; 1 when the record lists one that
# is gone or changed (the source must be unpacked again).
vm_patch_kernel_source() {
	local src=$2 record="$2/../patches" want have line
	want=$(vm_kernel_patch_list "$1")
	have=$(cat "$record" 2>/dev/null || true)
	[ "$want" = "$have" ] && return 0
	while IFS= read -r line; do
		[ -z "$line" ] && continue
		grep -qxF "$line" <<<"$want" || return 1
	done <<<"$have"
	command -v patch >/dev/null || "$REPO_DIR/scripts/install-deps" patch || vm_die "installing patch failed"
	while IFS= read -r line; do
		[ -z "$line" ] && continue
		grep -qxF "$line" <<<"$have" && continue
		vm_note "applying ${line%% *} to $1"
		patch -s -p1 -N -d "$src" <"$VM_DIR/kernel-patches/$1/${line%% *}" ||
			vm_die "${line%% *} does not apply to $1"
	done <<<"$want"
	printf '%s\n' "$want" >"$record"
}

# Unpacks source $1 once into $VM_CACHE/src-$1/src, with its fixes; sets
# SK_SRC. The fixes are part of the source's version (and so of the stamp
# of every kernel built from it).
vm_fetch_kernel_source() {
	SK_SRC="$VM_CACHE/src-$1/src"
	mkdir -p "$VM_CACHE"
	# The 5.19 kernels share one source: unpacked and patched under a lock.
	( flock 7; vm_unpack_kernel_source "$1" ) 7>"$VM_CACHE/.src-$1.lock" || vm_die "no $1 source"
}

vm_unpack_kernel_source() {
	local dest="$VM_CACHE/src-$1"
	if [ -f "$dest/.complete" ]; then
		if vm_patch_kernel_source "$1" "$dest/src"; then
			vm_kernel_source_version "$1" "$dest"
			return 0
		fi
		rm -f "$dest/.complete"
	fi
	if [[ "$1" == linux-source-* ]]; then
		rm -rf "$dest.tmp"
		vm_fetch_debian_source "$1" "$dest.tmp"
		[ -f "$dest.tmp/src/Makefile" ] || vm_die "no Makefile in the kernel source"
		touch "$dest.tmp/.complete"
		rm -rf "$dest"
		mv "$dest.tmp" "$dest"
		return 0
	fi
	local tarball sum
	tarball=$(vm_kernel_tarball "$1") ||
		vm_die "$1.tar.xz not found (set MORVO_KERNEL_TARBALLS to the folder that holds it)"
	sum=$(sha256sum <"$tarball" | cut -d' ' -f1)
	[ "$sum" = "$VM_LINUX_5_19_SHA256" ] || vm_die "$tarball: sha256 $sum, expected $VM_LINUX_5_19_SHA256"
	vm_note "unpacking $tarball"
	local tmp="$dest.tmp"
	rm -rf "$tmp"
	mkdir -p "$tmp"
	tar -xJf "$tarball" -C "$tmp" || vm_die "unpacking $tarball failed"
	mv "$tmp/$1" "$tmp/src"
	[ -f "$tmp/src/Makefile" ] || vm_die "no Makefile in the kernel source"
	printf '%s\n' "$1 sha256:$sum" >"$tmp/origin"
	rm -rf "$dest"
	mv "$tmp" "$dest"
	vm_patch_kernel_source "$1" "$dest/src" || vm_die "the fixes of $1 do not apply"
	vm_kernel_source_version "$1" "$dest"
	touch "$dest/.complete"
}

# The source's version: where it came from and the fixes applied.
vm_kernel_source_version() {
	local dest=$2
	[ -f "$dest/origin" ] || head -1 "$dest/version" >"$dest/origin"
	cat "$dest/origin" "$dest/patches" 2>/dev/null >"$dest/version.tmp"
	mv "$dest/version.tmp" "$dest/version"
}

# The compiler that builds the kernel (and the module against it).
vm_kernel_cc_version() {
	case "$SK_MAKE_VARS" in
	LLVM=-*) "clang${SK_MAKE_VARS#LLVM=}" --version | head -1 ;;
	*) ${CROSS_COMPILE}gcc --version | head -1 ;;
	esac
}

vm_source_kernel_stamp() {
	local f
	{
		for f in $SK_FRAGMENTS; do
			echo "$f"
			cat "$VM_DIR/$f"
		done
		cat "$VM_CACHE/src-$SK_SOURCE/version"
		vm_kernel_cc_version
	} | sha256sum | cut -d' ' -f1
}

# The options of the fragments that did not survive the configuration (a
# missing dependency, a misspelt name), one per line; empty when all did.
vm_kernel_config_missing() {
	local config=$1 fragment=$2 line
	grep -E '^CONFIG_[A-Z0-9_]+=' "$fragment" | while IFS= read -r line; do
		grep -qxF "$line" "$config" || echo "$line"
	done
}

# Builds (or reuses) the kernel of series $1; called by vm_fetch_kernel.
# MORVO_KERNEL_JOBS sets the build's parallelism (default 4).
vm_build_source_kernel() {
	local series=$1 dest="$VM_CACHE/linux-$1"
	mkdir -p "$VM_CACHE"
	(
		flock 8
		vm_source_kernel_recipe "$series"
		vm_fetch_kernel_source "$SK_SOURCE"
		if [ -n "$SK_TOOLS" ]; then
			"$REPO_DIR/scripts/install-deps" $SK_TOOLS || vm_die "installing $SK_TOOLS failed"
		fi
		local stamp
		stamp=$(vm_source_kernel_stamp)
		if [ -f "$dest/.complete" ] && [ "$(cat "$dest/stamp" 2>/dev/null)" = "$stamp" ]; then
			exit 0
		fi
		local t
		for t in $VM_KERNEL_BUILD_TOOLS; do
			command -v "$t" >/dev/null || { "$REPO_DIR/scripts/install-deps" $VM_KERNEL_BUILD_TOOLS ||
				vm_die "installing $VM_KERNEL_BUILD_TOOLS failed"; break; }
		done
		rm -f "$dest/.complete"
		local build="$dest/build" jobs=${MORVO_KERNEL_JOBS:-${MORVO_DEBUG_JOBS:-4}} f
		mkdir -p "$build"
		for f in $SK_FRAGMENTS; do
			cat "$VM_DIR/$f"
		done >"$build/fragment.config"
		local kmake=(make -s -C "$SK_SRC" O="$build" ARCH=arm64 CROSS_COMPILE="$CROSS_COMPILE" $SK_MAKE_VARS)
		vm_note "configuring the $series kernel (allnoconfig + $SK_FRAGMENTS)"
		KCONFIG_ALLCONFIG="$build/fragment.config" "${kmake[@]}" allnoconfig >/dev/null ||
			vm_die "configuring the $series kernel failed"
		local missing
		missing=$(vm_kernel_config_missing "$build/.config" "$build/fragment.config")
		[ -z "$missing" ] || vm_die "options of $SK_FRAGMENTS not in the final configuration" \
			"(a dependency is missing from the fragment):" $missing
		vm_note "building the $series kernel with $jobs jobs"
		local t0 times
		t0=$(date +%s)
		# The CPU time of the build (the children's user and system time,
		# from the shell's `times`) gives the time on other core counts.
		( "${kmake[@]}" -j"$jobs" Image modules && times >"$dest/times.raw" ) ||
			vm_die "building the $series kernel failed"
		times=$(tail -1 "$dest/times.raw")
		local release abi
		release=$(cat "$build/include/config/kernel.release")
		# vm_kernel_env names the tree "<abi>-arm64".
		abi=${release%-arm64}
		[ "$abi-arm64" = "$release" ] || vm_die "unexpected $series kernel release $release"
		printf 'wall %s s with %s jobs; cpu (user, system) %s\n' "$(($(date +%s) - t0))" "$jobs" "$times" \
			>"$dest/build-time"
		vm_note "$series kernel $release built: $(cat "$dest/build-time")"

		rm -rf "$dest/root"
		mkdir -p "$dest/root/boot" "$dest/root/usr/src" "$dest/guest-modules"
		ln -s ../../build/arch/arm64/boot/Image "$dest/root/boot/vmlinuz-$release"
		ln -s ../../../build "$dest/root/usr/src/linux-headers-$release"
		local m
		rm -f "$dest/guest-modules"/*.ko
		for m in $VM_GUEST_MODULES; do
			cp "$build/$m" "$dest/guest-modules/" || vm_die "guest module $m not built"
		done
		printf '%s\n' "$VM_GUEST_MODULES" >"$dest/guest-modules/.list"
		touch "$dest/guest-modules/.complete"
		printf '%s\n' "$abi" >"$dest/abi"
		printf '%s\n' "$SK_MAKE_VARS" >"$dest/make-vars"
		printf '%s\n' "$release" >"$dest/kver"
		cp "$VM_CACHE/src-$SK_SOURCE/version" "$dest/version"
		printf '%s\n' "$stamp" >"$dest/stamp"
		touch "$dest/.complete"
	) 8>"$VM_CACHE/.linux-$series.lock" || vm_die "the $series kernel is not available"
}
