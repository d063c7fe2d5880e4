# Zavo: `make run` builds and starts the demo game; `make test` runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-release test-asan test-tsan test-fuzz demo clean

all: build

deps:
	@sh scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

demo: build
	ninja -C $(BUILD) demo_game

# Starts the demo game in a window (under X or Wayland).
run: demo
	cd $(BUILD)/demo/game && ./zavo

test: deps test-release test-asan test-tsan test-fuzz

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DZAVO_SANITIZE=ON -DZAVO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	ninja -C $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		ctest --output-on-failure -j $(JOBS)

# The same tests built with ThreadSanitizer: every test drives engine threads
# (or the real executable, built the same way), so all of them run.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DZAVO_TSAN=ON -DZAVO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	ninja -C $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets (clang), each run for a bounded time under the sanitizers.
test-fuzz: deps
	sh scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
