# The two commands of the quick start, plus a release build and the benchmarks.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TEST_DIR ?= build/test
TSAN_DIR ?= build/tsan
RELEASE_DIR ?= build/release

.PHONY: bootstrap test test-tsan build demo bench clean fuzz fuzz-long layer-check format-check sound-gaps

bootstrap:
	@bash scripts/bootstrap.sh

# Leaks that libraries not built here keep for the process's life are waived by scripts/lsan.supp.
LSAN_ENV = LSAN_OPTIONS="suppressions=$(CURDIR)/scripts/lsan.supp"
test: bootstrap
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_SANITIZE=address,undefined \
	      -DLV_BUILD_TESTS=ON -DLV_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 $(LSAN_ENV) QT_QPA_PLATFORM=offscreen \
	    ctest --output-on-failure -j $(JOBS) --timeout 300

# The whole suite under ThreadSanitizer, the app included. Death tests (named *DeathTest) fork a
# process that has threads, which TSan cannot follow: they run in the AddressSanitizer build only.
# Uninstrumented libraries' internals are waived by the narrow list in scripts/tsan.supp.
# The interop matrix judges our programs from outside with other projects' clients and has no
# thread of its own to check: it runs in the AddressSanitizer build only.
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp"
test-tsan: bootstrap
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_SANITIZE=thread \
	      -DLV_BUILD_TESTS=ON -DLV_BUILD_BENCH=OFF -DLV_BUILD_APP=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && $(TSAN_ENV) QT_QPA_PLATFORM=offscreen \
	    ctest --output-on-failure -j $(JOBS) --timeout 300 -E 'DeathTest[.]|^Interop[.]'

# The viewer's 440 Hz tone heard for 60 s at nine tiles in every pacing mode, through the test
# sound server: each prints its silent share (under 1 % passes). CI runs the same for 8 s.
sound-gaps: bootstrap
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_SANITIZE=address,undefined \
	      -DLV_BUILD_TESTS=ON -DLV_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS) --target app_viewer_sound_tests
	for m in adaptive bounded low unbounded; do \
	    LIVEVIEW_TONE_SECONDS=60 QT_QPA_PLATFORM=offscreen $(TEST_DIR)/app/tests/app_viewer_sound_tests \
	        --gtest_filter="Modes/ViewerToneTest.*/$$m" || exit 1; \
	done

# The layer contract on its own (make test runs it too): includes go down and stay public, and no
# compile command of the test build has the top of the tree on its include path.
layer-check:
	$(PYTHON) scripts/layer-check.py $(if $(wildcard $(TEST_DIR)/compile_commands.json),--compile-db $(TEST_DIR)/compile_commands.json)
	$(PYTHON) scripts/tests/layer_check_test.py

# Every tracked C++ file against .clang-format (scripts/check-format.sh --fix formats them).
format-check:
	bash scripts/check-format.sh

build: bootstrap
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	bash scripts/demo.sh

bench: build
	@for b in $(RELEASE_DIR)/bench/lv_bench_*; do [ -x "$$b" ] && "$$b"; done

# The viewer beside mpv, VLC and ffplay on the same streams (installs the players first).
.PHONY: bench-peers
bench-peers: build
	@bash scripts/bootstrap.sh --bench
	RELEASE_DIR=$(RELEASE_DIR) bash bench/viewer_vs_peers.sh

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
	cmake --build $(FAULTS_DIR) -j $(JOBS) --target lvctl lvsim liveview lvbridge
	$(LSAN_ENV) $(PYTHON) tools/faults/fault_matrix.py --build $(FAULTS_DIR) $(if $(filter short,$(FAULTS)),--short)
	$(PYTHON) tools/faults/hostile_rtsp.py --build $(FAULTS_DIR) $(if $(filter short,$(FAULTS)),--short)
	$(PYTHON) tools/faults/hostile_device.py --build $(FAULTS_DIR)
# Hostile RTSP clients beside legitimate ones (tools/faults/hostile_rtsp.py): HOSTILE_MINUTES
# (default 5) with 500 hostile connections and 8 clients that must lose no frame.
HOSTILE_MINUTES ?= 5
.PHONY: hostile
hostile: bootstrap
	test -f $(FAULTS_DIR)/CMakeCache.txt || cmake -S . -B $(FAULTS_DIR) -DCMAKE_BUILD_TYPE=Release \
	      -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF
	cmake --build $(FAULTS_DIR) -j $(JOBS) --target lvsim lvbridge
	$(PYTHON) tools/faults/hostile_rtsp.py --build $(FAULTS_DIR) --minutes $(HOSTILE_MINUTES)
# SOAK_MINUTES (default 30): the curve goes to $(FAULTS_DIR)/soak/soak.csv and soak.png.
SOAK_MINUTES ?= 30
soak: bootstrap
	test -f $(FAULTS_DIR)/CMakeCache.txt || cmake -S . -B $(FAULTS_DIR) -DCMAKE_BUILD_TYPE=Release \
	      -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF
	cmake --build $(FAULTS_DIR) -j $(JOBS) --target lvctl lvsim liveview lvbridge
	$(PYTHON) tools/faults/soak.py --build $(FAULTS_DIR) --minutes $(SOAK_MINUTES)

# The interop matrix (tools/interop): every corpus stream through every path, judged by ffmpeg,
# GStreamer and, where installed, the players scripts/bootstrap-interop.sh adds. Writes
# $(INTEROP_DIR)/interop-results.md. INTEROP=short: the CI form.
INTEROP ?= full
INTEROP_DIR ?= build/interop
.PHONY: interop
interop: bootstrap
	bash scripts/bootstrap-interop.sh
	test -f $(RELEASE_DIR)/CMakeCache.txt || cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release \
	      -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target lvctl lvsim lvbridge lvpack
	mkdir -p $(INTEROP_DIR)
	$(PYTHON) tools/interop/interop.py --build $(RELEASE_DIR) --work $(INTEROP_DIR) \
	    --results $(INTEROP_DIR)/interop-results.md $(if $(filter short,$(INTEROP)),--short)
