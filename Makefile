# The two commands of the quick start, plus a release build and the benchmarks.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TEST_DIR ?= build/test
TSAN_DIR ?= build/tsan
RELEASE_DIR ?= build/release

.PHONY: bootstrap test test-tsan test-tsan-viewer build demo bench clean fuzz fuzz-long

bootstrap:
	@bash scripts/bootstrap.sh

test: bootstrap
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_SANITIZE=address,undefined \
	      -DLV_BUILD_TESTS=ON -DLV_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 QT_QPA_PLATFORM=offscreen \
	    ctest --output-on-failure -j $(JOBS) --timeout 300

# The threaded parts under ThreadSanitizer: the transport, the device client and lvctl, which
# runs it, and the player's threaded groups (its own threads, libavcodec's frame threads, the
# periodic timer); only the programs built here are run (the others stand as *_NOT_BUILT).
# die_after_fork=0: the death tests fork a process that has threads.
TSAN_TARGETS = transport_tests devclient_tests lvctl_tests lvctl lvsim platform_tests player_tests
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1"
TSAN_PLAYER_TESTS = ^(PlayerTest|PlayerInstances|PlayerStatsApi|FramePipeline|PeriodicTimer|Event|DisplayQueue|PictureQueue|StreamRecorder)[.]
test-tsan: bootstrap
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_SANITIZE=thread \
	      -DLV_BUILD_TESTS=ON -DLV_BUILD_BENCH=OFF -DLV_BUILD_APP=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300 \
	    -L '^(transport|devclient|lvctl)_tests$$' -E '_NOT_BUILT$$'
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300 \
	    -L '^(platform|player)_tests$$' -R '$(TSAN_PLAYER_TESTS)'

# The viewer's window tests (real simulators, several players at once) under ThreadSanitizer.
TSAN_APP_DIR ?= build/tsan-app
test-tsan-viewer: bootstrap
	cmake -S . -B $(TSAN_APP_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_SANITIZE=thread \
	      -DLV_BUILD_TESTS=ON -DLV_BUILD_BENCH=OFF
	cmake --build $(TSAN_APP_DIR) -j $(JOBS) --target app_viewer_window_tests lvsim
	cd $(TSAN_APP_DIR) && TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$(CURDIR)/app/tests/tsan-qt.supp" \
	    ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^app_viewer_window_tests$$'

build: bootstrap
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	bash scripts/demo.sh

bench: build
	@for b in $(RELEASE_DIR)/bench/lv_bench_*; do [ -x "$$b" ] && "$$b"; done

# Every fuzz target for FUZZ_SECONDS each (default 60) from fuzz/seeds; new coverage is merged
# into FUZZ_CORPUS_DIR (default build/fuzz-corpus). fuzz-long: 3 hours a target by default.
FUZZ_SECONDS ?= 60
FUZZ_LONG_SECONDS ?= 10800
fuzz: bootstrap
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz.sh

fuzz-long: bootstrap
	FUZZ_SECONDS=$(FUZZ_LONG_SECONDS) JOBS=$(JOBS) bash scripts/fuzz.sh

clean:
	rm -rf build

# The fault matrix against real processes (tools/faults): FAULTS=short for the CI form
# (short freezes, 40 logins); FAULTS_DIR picks the build it runs (default a release build).
FAULTS ?= full
FAULTS_DIR ?= $(RELEASE_DIR)
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
.PHONY: faults soak
faults: bootstrap
	test -f $(FAULTS_DIR)/CMakeCache.txt || cmake -S . -B $(FAULTS_DIR) -DCMAKE_BUILD_TYPE=Release \
	      -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF
	cmake --build $(FAULTS_DIR) -j $(JOBS) --target lvctl lvsim
	$(PYTHON) tools/faults/fault_matrix.py --build $(FAULTS_DIR) $(if $(filter short,$(FAULTS)),--short)
# SOAK_MINUTES (default 30): the curve goes to $(FAULTS_DIR)/soak/soak.csv and soak.png.
SOAK_MINUTES ?= 30
soak: bootstrap
	test -f $(FAULTS_DIR)/CMakeCache.txt || cmake -S . -B $(FAULTS_DIR) -DCMAKE_BUILD_TYPE=Release \
	      -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF
	cmake --build $(FAULTS_DIR) -j $(JOBS) --target lvctl lvsim
	$(PYTHON) tools/faults/soak.py --build $(FAULTS_DIR) --minutes $(SOAK_MINUTES)
