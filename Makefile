# Front door for developers and CI. `make test` is what CI runs. Each target first installs
# the Debian packages it needs (tools/packages.txt); that is silent when nothing is missing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 20

# Each build's settings are a preset in CMakePresets.json (release, bench, dev, asan-ubsan,
# fuzz); the build folders may lie elsewhere (BUILD=...).
# A first configure of $(BUILD) for the demo or the benchmarks leaves the tests out, so that
# GoogleTest is not needed; a later `make build` or `make test` turns them on.
FIRST_CONFIGURE = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
# The configure step runs only for a new build folder; after that the build step reruns it when
# a CMakeLists.txt changed.
CONFIGURED = [ -f $(BUILD)/CMakeFiles/Makefile.cmake ] || [ -f $(BUILD)/build.ninja ]
CONFIGURE_ONCE = $(CONFIGURED) || \
  cmake --preset release -B $(BUILD) $(FIRST_CONFIGURE) >/dev/null

.PHONY: all build test test-plain test-asan fuzz-smoke valgrind soak undo-kill faults demo demo-recordings tour bench install install-strip package format clean

all: build

# The developer build: the programs, the tests and the benchmarks (compiled, not run).
build:
	@tools/install-deps build test bench
	cmake --preset dev -B $(BUILD)
	cmake --build $(BUILD) -j$(JOBS)

# One after the other: two package installs at once would fight over the package lock.
test:
	@tools/install-deps build test bench fuzz
	@$(MAKE) --no-print-directory test-plain test-asan fuzz-smoke

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-asan:
	@tools/install-deps build test
	cmake --preset asan-ubsan -B $(ASAN_BUILD)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# Each fuzz target runs for a short while over its corpus in the repo.
fuzz-smoke:
	@tools/install-deps build fuzz
	cmake --preset fuzz -B $(FUZZ_BUILD)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	tools/fuzz-smoke $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The end-to-end cases under memcheck: a memory error or a definite leak fails the case.
valgrind: build
	@tools/install-deps valgrind
	FILRUN_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
	  --errors-for-leak-kinds=definite" ctest --test-dir $(BUILD) -R '^e2e[.]' --output-on-failure \
	  -j$(JOBS)

# The demo installation a thousand times in one process: descriptors, memory and temporary
# files must stay flat.
SOAK_RUNS ?= 1000
soak: build
	$(BUILD)/tests/filrun_soak $(BUILD)/demo/dist examples/demo/drive_c \
	  tests/e2e/demo_english/keys $(SOAK_RUNS)

# The demo installation killed at random moments and taken back, a few hundred times.
UNDO_KILL_RUNS ?= 300
undo-kill: build
	UNDO_KILL_RUNS=$(UNDO_KILL_RUNS) tests/scripts/undo_after_kill.sh $(BUILD)/src/cli/filrun \
	  $(BUILD)/src/cli/filpack

# Every host call of the file commands, UNPACK and filpack extract failing in turn, at every
# position and with ENOSPC and EIO; the suite fails only the first and last two of each kind.
faults: build
	$(BUILD)/tests/faults_sweep --full
	$(BUILD)/tests/faults_filpack --full

# One line per stage (the build's progress in place on it), and what the compiler reports;
# nothing else reaches the terminal before the installer starts.
demo:
	@tools/install-deps build
	@$(CONFIGURED) || { echo "demo: configuring $(BUILD)"; \
	  cmake --preset release -B $(BUILD) $(FIRST_CONFIGURE) >/dev/null; }
	@tools/build-progress "demo: building filrun and filpack" \
	  cmake --build $(BUILD) -j$(JOBS) --target filrun filpack
	@echo "demo: packing the demo's diskettes into $(BUILD)/demo/dist"
	@cmake --build $(BUILD) -j$(JOBS) --target demo_dist >/dev/null
	@rm -rf $(BUILD)/demo/drive_c && mkdir -p $(BUILD)/demo/drive_c && \
	  cp examples/demo/drive_c/* $(BUILD)/demo/drive_c/
	@echo "demo: running the installer (drive C: is $(BUILD)/demo/drive_c)"
	@status=0; $(BUILD)/src/cli/filrun --drive C=$(BUILD)/demo/drive_c \
	  $(BUILD)/demo/dist/DISK1/INSTALL.FIL || status=$$?; \
	  dir=$$(find $(BUILD)/demo/drive_c -name NIGHTSKY.BAT -printf '%h\n' | head -n 1); \
	  if [ -n "$$dir" ]; then echo "NightSky was installed into $$(cd "$$dir" && pwd)"; \
	  else echo "NightSky was not installed (drive C: is $(BUILD)/demo/drive_c)"; fi; \
	  exit $$status

# The README's recordings of the German demo, docs/demo.cast and docs/demo.gif.
demo-recordings:
	@tools/install-deps build
	@$(CONFIGURE_ONCE)
	@cmake --build $(BUILD) -j$(JOBS) --target filrun filpack demo_dist >/dev/null
	@tools/make-recordings $(BUILD)

# The tour of the text UI: windows, borders, the opening animation, ASK and INPUT.
tour:
	@tools/install-deps build
	@$(CONFIGURE_ONCE)
	@cmake --build $(BUILD) -j$(JOBS) --target filrun >/dev/null
	@$(BUILD)/src/cli/filrun examples/tour

# The programs and their manual pages under PREFIX (DESTDIR=... stages them elsewhere, as
# packagers do). It builds what it installs first: cmake --install builds nothing.
PREFIX ?= /usr/local
install:
	@tools/install-deps build
	@$(CONFIGURE_ONCE)
	@cmake --build $(BUILD) -j$(JOBS) --target filrun filpack man_pages >/dev/null
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" $(INSTALL_STRIP)

# The same without symbols and debug information (GNU's install-strip, CMake's install/strip).
install-strip: INSTALL_STRIP = --strip
install-strip: install

# A Debian package of the same files under /usr, with its run-time dependencies, in $(BUILD).
package:
	@tools/install-deps build package
	@$(CONFIGURE_ONCE)
	@cmake --build $(BUILD) -j$(JOBS) --target filrun filpack man_pages >/dev/null
	cd $(BUILD) && cpack -G DEB --config CPackConfig.cmake

bench:
	@tools/install-deps build bench
	cmake --preset bench -B $(BUILD) $(FIRST_CONFIGURE)
	cmake --build $(BUILD) -j$(JOBS)
	tools/run-benchmarks $(BUILD)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
