# The two commands of the quick start, plus a release build and the benchmarks.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TEST_DIR ?= build/test
RELEASE_DIR ?= build/release

.PHONY: bootstrap test build demo bench clean

bootstrap:
	@bash scripts/bootstrap.sh

test: bootstrap
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_SANITIZE=address,undefined \
	      -DLV_BUILD_TESTS=ON -DLV_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 QT_QPA_PLATFORM=offscreen \
	    ctest --output-on-failure -j $(JOBS) --timeout 300

build: bootstrap
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	bash scripts/demo.sh

bench: build
	@for b in $(RELEASE_DIR)/bench/lv_bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
