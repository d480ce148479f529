# The debug kernel (sourced by lib.sh, bash): Debian's own 6.1 source built
# with the kernel's runtime checkers (KASAN, lockdep, atomic-sleep, list and
# usercopy checks, UBSAN) from vm/debug-kernel.config.
#
# It lives in the same cache as the fetched kernels and in the same layout,
# as the series "debug": $VM_CACHE/linux-debug/{abi,version,.complete}, the
# image at root/boot/vmlinuz-$KVER and the build tree (which modules build
# against: `make modules` leaves the modules_prepare output and
# Module.symvers there) at root/usr/src/linux-headers-$KVER, so vm_kernel_env,
# vm_build_module and vm/run need nothing else. Its own overlay.ko is the
# guest module of the series.
#
# A build is reused while the stamp (the fragment's hash, the source package
# version, the cross compiler's version) is unchanged; a changed fragment
# rebuilds in the same tree, so only what the change touches is compiled.
# Builds are serialised by a lock in the cache.

VM_DEBUG_SOURCE_PKG=linux-source-6.1
VM_DEBUG_CONFIG="$VM_DIR/debug-kernel.config"
# Host tools the kernel build needs beyond what the module build needs.
VM_DEBUG_TOOLS="flex bison"

# Downloads and unpacks the source package once into
# $VM_CACHE/linux-source-6.1/src.
vm_fetch_debug_source() {
	local dest="$VM_CACHE/$VM_DEBUG_SOURCE_PKG"
	VM_DEBUG_SRC="$dest/src"
	[ -f "$dest/.complete" ] && return 0
	vm_apt_ready
	local version
	version=$(apt-cache policy "$VM_DEBUG_SOURCE_PKG" | awk '/Candidate:/ {print $2}')
	[ -n "$version" ] && [ "$version" != "(none)" ] || vm_die "no $VM_DEBUG_SOURCE_PKG package in the archive"
	vm_note "fetching $VM_DEBUG_SOURCE_PKG ($version)"
	local tmp="$dest.tmp"
	rm -rf "$tmp"
	mkdir -p "$tmp/debs" "$tmp/pkg"
	(cd "$tmp/debs" && apt-get download -qq -o APT::Sandbox::User=root "$VM_DEBUG_SOURCE_PKG=$version") \
		>/dev/null || vm_die "apt-get download $VM_DEBUG_SOURCE_PKG failed"
	dpkg-deb -x "$tmp"/debs/*.deb "$tmp/pkg" || vm_die "unpacking the source package failed"
	local tarball
	tarball=$(ls "$tmp"/pkg/usr/src/"$VM_DEBUG_SOURCE_PKG".tar.* 2>/dev/null | head -1)
	[ -n "$tarball" ] || vm_die "no source tarball in $VM_DEBUG_SOURCE_PKG"
	tar -xf "$tarball" -C "$tmp" ||
		vm_die "unpacking $tarball failed"
	mv "$tmp/$VM_DEBUG_SOURCE_PKG" "$tmp/src"
	[ -f "$tmp/src/Makefile" ] || vm_die "no Makefile in the kernel source"
	rm -rf "$tmp/debs" "$tmp/pkg"
	printf '%s\n' "$version" >"$tmp/version"
	touch "$tmp/.complete"
	rm -rf "$dest"
	mv "$tmp" "$dest"
}

vm_debug_stamp() {
	{
		sha256sum <"$VM_DEBUG_CONFIG"
		cat "$VM_CACHE/$VM_DEBUG_SOURCE_PKG/version"
		${CROSS_COMPILE}gcc --version | head -1
	} | sha256sum | cut -d' ' -f1
}

# The options of the fragment that did not survive the configuration (a
# missing dependency, a misspelt name), one per line; empty when all did.
vm_debug_config_missing() {
	local config=$1 line
	grep -E '^CONFIG_[A-Z0-9_]+=' "$VM_DEBUG_CONFIG" | while IFS= read -r line; do
		grep -qxF "$line" "$config" || echo "$line"
	done
}

# Builds (or reuses) the debug kernel; called by vm_fetch_kernel for the
# series "debug". MORVO_DEBUG_JOBS sets the build's parallelism (default 4).
vm_build_debug_kernel() {
	local dest="$VM_CACHE/linux-debug"
	mkdir -p "$VM_CACHE"
	(
		flock 8
		vm_fetch_debug_source
		local stamp
		stamp=$(vm_debug_stamp)
		if [ -f "$dest/.complete" ] && [ "$(cat "$dest/stamp" 2>/dev/null)" = "$stamp" ]; then
			exit 0
		fi
		local t
		for t in $VM_DEBUG_TOOLS; do
			command -v "$t" >/dev/null || { "$REPO_DIR/scripts/install-deps" $VM_DEBUG_TOOLS || vm_die "installing $VM_DEBUG_TOOLS failed"; break; }
		done
		rm -f "$dest/.complete"
		local build="$dest/build" jobs=${MORVO_DEBUG_JOBS:-4}
		mkdir -p "$build"
		local kmake=(make -s -C "$VM_DEBUG_SRC" O="$build" ARCH=arm64 CROSS_COMPILE="$CROSS_COMPILE")
		vm_note "configuring the debug kernel (allnoconfig + $(basename "$VM_DEBUG_CONFIG"))"
		KCONFIG_ALLCONFIG="$VM_DEBUG_CONFIG" "${kmake[@]}" allnoconfig >/dev/null ||
			vm_die "configuring the debug kernel failed"
		local missing
		missing=$(vm_debug_config_missing "$build/.config")
		[ -z "$missing" ] || vm_die "options of $(basename "$VM_DEBUG_CONFIG") not in the final configuration" \
			"(a dependency is missing from the fragment):" $missing
		vm_note "building the debug kernel with $jobs jobs (tens of minutes on 2 cores)"
		local t0 times
		t0=$(date +%s)
		# The CPU time of the build (the children's user and system time,
		# from the shell's `times`) gives the time on other core counts.
		( "${kmake[@]}" -j"$jobs" Image modules && times >"$dest/times.raw" ) ||
			vm_die "building the debug kernel failed"
		times=$(tail -1 "$dest/times.raw")
		local release abi
		release=$(cat "$build/include/config/kernel.release")
		# vm_kernel_env names the tree "<abi>-arm64".
		abi=${release%-arm64}
		[ "$abi-arm64" = "$release" ] || vm_die "unexpected debug kernel release $release"
		printf 'wall %s s with %s jobs; cpu (user, system) %s\n' "$(($(date +%s) - t0))" "$jobs" "$times" >"$dest/build-time"
		vm_note "debug kernel $release built: $(cat "$dest/build-time")"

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
		cp "$VM_CACHE/$VM_DEBUG_SOURCE_PKG/version" "$dest/version"
		printf '%s\n' "$stamp" >"$dest/stamp"
		touch "$dest/.complete"
	) 8>"$VM_CACHE/.linux-debug.lock" || vm_die "the debug kernel is not available"
}
