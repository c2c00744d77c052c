# The two quick-start commands: `make demo` and `make test`. Both set up
# what the machine lacks, configure and build first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
ARM64_BUILD ?= build-arm64
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build build-sanitize build-tsan demo test test-release test-sanitize test-tsan fuzz-smoke bench install clean \
	setup-windows windows test-windows setup-arm64 arm64 test-arm64 setup-package package package-windows test-package

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARKEL_SANITIZE=ON \
		-DVARKEL_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# ThreadSanitizer: the module, our host and the test hosts that share frames
# and filters between threads as multithreaded hosts do (PublishedHost*, one
# of them with a frame registry that hands out again whatever is released;
# the AviSynth+ C face's test host, FaceTest.Concurrent*), and varkel's own
# worker threads.
TSAN_TARGETS = VarkelReduceBy2 varkel varkel_core_tests varkel_cli_tests varkel_avisynth varkel_avisynth_tests
TSAN_TESTS = PublishedHost|Concurrent|Requests|RoundTrip.ThreadsWriteTheSameBytesAsOneThread

build-tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARKEL_SANITIZE_THREAD=ON \
		-DVARKEL_BUILD_BENCH=OFF -DVARKEL_BUILD_GST=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

demo: build
	$(BUILD)/bin/varkel demo --out $(BUILD)/varkel-demo

# The release suite runs last, so its summary closes the output.
test: fuzz-smoke test-sanitize test-tsan test-release

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# Each fuzzer for a bounded time with a fixed seed, under the sanitizers.
FUZZ_SECONDS ?= 60
fuzz-smoke: setup
	bash fuzz/run.sh $(FUZZ_SECONDS)

bench: build
	bash bench/run.sh $(BUILD)

# AArch64: cross built with Debian's toolchain, tested under qemu-user. The
# suites run one emulator per test binary; the last test compares the
# emulated varkel's output with the native build's, byte for byte. The
# GStreamer element builds against arm64 GStreamer unpacked into
# $(ARM64_BUILD)/sysroot by the setup, once per build folder.
setup-arm64:
	@bash scripts/setup-arm64.sh $(ARM64_BUILD)

arm64: setup-arm64
	@cmake -S . -B $(ARM64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
		-DVARKEL_GST_SYSROOT=$(abspath $(ARM64_BUILD))/sysroot -DVARKEL_BUILD_GST=ON \
		-DVARKEL_NATIVE_VARKEL=$(abspath $(BUILD))/bin/varkel $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ARM64_BUILD) -j $(JOBS)

test-arm64: build arm64
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

# Windows: 32- and 64-bit cross builds. What speaks the hosts' C++ ABI (the
# module VarkelReduceBy2.dll and VarkelHost.dll, our host's side of its
# interface) is built first by clang in Microsoft mode, into the same bin
# folder; then the rest with mingw-w64. Tested under wine.
WIN_JOBS ?= $(JOBS)
WIN_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKEL_BUILD_BENCH=OFF

setup-windows:
	@bash scripts/setup-windows.sh build-win32 build-win64

# $(call windows_build,FOLDER,MICROSOFT_MODE_ARCH,MINGW_ARCH)
define windows_build
	@cmake -S . -B $(1)/msvc $(WIN_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/clang-msvc-$(2).cmake \
		-DVARKEL_BIN_DIR=$(CURDIR)/$(1)/bin -DVARKEL_WINEPREFIX=$(CURDIR)/$(1)/wine >/dev/null
	@cmake --build $(1)/msvc -j $(WIN_JOBS)
	@cmake -S . -B $(1) $(WIN_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$(3).cmake >/dev/null
	@cmake --build $(1) -j $(WIN_JOBS)
endef

windows: setup-windows
	$(call windows_build,build-win32,i686,i686)
	$(call windows_build,build-win64,x86_64,x86_64)

# wine's own services start with the first program of a prefix and outlive
# it: started here, quietly, they hold no test's output open after it ends.
WINE_UP = { WINEDEBUG=-all wineserver -p 30 || true; } && WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1

# The module's static checks and the Microsoft-ABI host, the suites under
# wine, then varkel.exe against the Linux build's bytes.
test-windows: windows build
	bash scripts/check-win32-isa.sh build-win32/bin/*.exe build-win32/bin/VarkelReduceBy2.dll build-win32/bin/VarkelHost.dll \
		build-win32/bin/VarkelAvs.dll
	@export WINEPREFIX=$(CURDIR)/build-win32/wine && $(WINE_UP)
	ctest --test-dir build-win32/msvc --output-on-failure
	ctest --test-dir build-win32 --output-on-failure -j 2
	@export WINEPREFIX=$(CURDIR)/build-win64/wine && $(WINE_UP)
	ctest --test-dir build-win64/msvc --output-on-failure
	ctest --test-dir build-win64 --output-on-failure -j 2
	bash tests/matches_native.sh --caps 'isse sse2 avx2 auto' $(BUILD)/bin/varkel build-win32/bin/varkel.exe \
		env WINEPREFIX=$(CURDIR)/build-win32/wine WINEDEBUG=-all wine
	bash tests/matches_native.sh --caps 'isse sse2 avx2 auto' $(BUILD)/bin/varkel build-win64/bin/varkel.exe \
		env WINEPREFIX=$(CURDIR)/build-win64/wine WINEDEBUG=-all wine

# Packages, into dist/, from the build folders above: the Debian packages
# of the native and the AArch64 builds (CPack: varkel, gstreamer1.0-varkel,
# varkel-dev, vapoursynth-varkel where it is built, avisynth-varkel), and a zip of each
# Windows build. `make test-package` installs the native ones with dpkg, so
# it is for a throwaway machine run as root, such as CI's.
DEBS = varkel gstreamer1.0-varkel varkel-dev vapoursynth-varkel avisynth-varkel
DIST ?= dist

setup-package:
	@bash scripts/setup-package.sh

# dpkg-dev first: the cross build's configuration asks it the package's architecture.
package: setup-package build arm64
	@mkdir -p $(DIST) && rm -f $(foreach deb,$(DEBS),$(DIST)/$(deb)_*.deb)
	@for build in $(BUILD) $(ARM64_BUILD); do \
		rm -rf $$build/cpack && (cd $$build && cpack -B cpack >/dev/null) && mv $$build/cpack/*.deb $(DIST)/ || exit 1; \
	done
	@ls $(DIST)/*.deb

package-windows: windows
	bash scripts/package-windows.sh build-win32 $(DIST)
	bash scripts/package-windows.sh build-win64 $(DIST)

test-package: package package-windows
	bash scripts/test-package.sh $(wildcard $(foreach deb,$(DEBS),$(DIST)/$(deb)_*.deb))
	bash scripts/test-windows-package.sh $(BUILD) $(DIST) build-win32 build-win64

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(ARM64_BUILD) build-fuzz build-win32 build-win64 $(DIST)
