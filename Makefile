# The two commands: `make demo` and `make test`. Everything else is a helper.
BUILD     ?= build
SAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
DEMO_BUILD ?= build-demo
JOBS      ?= $(shell nproc)
# Tests at once: four per core. Most tests spend their time waiting on the
# program, the loopback servers and their pauses, not on a core; those
# labelled "waiting" start first.
TEST_JOBS ?= $(shell echo $$(($(JOBS) * 4)))
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitized test-threads demo bench fuzz valgrind package clean

all: build

deps:
	@scripts/install-deps.sh $(DEPS)

# The tree installs under /usr, as the Debian packages do: the package test
# makes them from it. (scripts/trees.sh has the settings of every tree.)
configure: deps
	@CMAKE_FLAGS="$(CMAKE_FLAGS)" bash -c 'source scripts/trees.sh && configure_plain $(BUILD)'

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test, then every test again under AddressSanitizer and
# UndefinedBehaviorSanitizer in a tree of their own, and the tests of threads
# sharing the library under ThreadSanitizer; each tree's tests run while the
# next tree compiles (scripts/test.sh). The checks of the Debian packages and
# of the completion scripts need the package group's tools.
test:
	@JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" \
	  scripts/test.sh $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)

test-sanitized:
	@JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) scripts/test-sanitized.sh $(SAN_BUILD)

test-threads:
	@scripts/test-threads.sh $(TSAN_BUILD)

# Only what the demo runs: the program and the local service, optimised but
# without debugging information, in a tree of their own; the tests are left
# to `make test`.
demo: deps
	@cmake -S . -B $(DEMO_BUILD) -G Ninja -DQX_BUILD_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(DEMO_BUILD) -j $(JOBS) --target qrx quarrix-sandbox
	@scripts/demo.sh $(DEMO_BUILD)

# Request counts, bytes, time and memory of remote extraction.
bench: build
	@scripts/bench.sh $(BUILD)

# Each fuzz target for FUZZ_SECONDS (default 60).
fuzz:
	@scripts/fuzz.sh

# An end-to-end export under valgrind's leak checker.
valgrind: build
	@scripts/valgrind.sh $(BUILD)

# A Debian package of qrx and the library.
package:
	@scripts/package.sh

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(DEMO_BUILD) build-fuzz build-package
