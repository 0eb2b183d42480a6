# The two commands of the README: `make test` and `make run`.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
PORT ?= 8080
RULES ?= examples/person-rules.json

.PHONY: test deps deps-fuzz format-check build-test build-release build-server run bench quality fuzz fuzz-run clean \
  lint test-release

deps:
	bash scripts/install-deps

# Warnings beyond -Wall -Wextra (cmake/Toolchain.cmake, every build) that catch real faults in this
# code base; the test build refuses any warning.
# -Wconversion and -Wsign-conversion are left out: nearly all they report is checked index and
# iterator arithmetic.
WARNINGS := -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough -Wunused-parameter -Werror

# -Og rather than -O1: with the sanitizers' checks, -O1's further passes took about two fifths of
# the compiler's time for a test unit; line tables (-g1) keep the sanitizers' reports readable.
build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_CXX_FLAGS="$(WARNINGS)"
	cmake --build $(TEST_DIR) -j $(JOBS)

# Every tracked C++ source formatted as .clang-format says.
format-check: deps
	bash scripts/format-check

test: format-check build-test
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Every test in the build users run: Release, without sanitizers, in a build directory of its own
# (not part of `make test`).
TEST_RELEASE_DIR := build/test-release

test-release: deps
	cmake -S . -B $(TEST_RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZB_TESTS=ON
	cmake --build $(TEST_RELEASE_DIR) -j $(JOBS)
	cd $(TEST_RELEASE_DIR) && ctest --output-on-failure -j $(JOBS)

# The lock annotations and the names checked: clang builds the whole tree, tests and benchmarks
# included, with -Wthread-safety as the only error, and clang-tidy checks the names of each
# translation unit beside its compilation (.clang-tidy; cmake/Toolchain.cmake, ZB_LINT),
# unoptimised and without debug information to be quick (deps-fuzz installs clang and
# clang-tidy); then scripts/lint refuses a standard mutex or condition variable outside
# platform/concurrency/mutex.h and counts the annotated mutexes.
LINT_DIR := build/lint

lint: deps-fuzz
	cmake -S . -B $(LINT_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" -DZB_LINT=ON -DZB_BENCH=ON
	cmake --build $(LINT_DIR) -j $(JOBS)
	bash scripts/lint

RELEASE_CONFIG := cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZB_TESTS=OFF \
  -DZB_BENCH=ON

# Everything of the Release tree, the benchmarks included.
build-release: deps
	$(RELEASE_CONFIG)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Only what serving needs: the server program.
build-server: deps
	$(RELEASE_CONFIG)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target local

run: build-server
	$(RELEASE_DIR)/server/cmd/local/local $(PORT) $(RULES)

bench: build-release

# The match-quality benchmark: the messy 10k labelled set of seed 7, held out (the example
# configuration was tuned on seed 1), loaded over the GraphQL API; prints the table beside the naive
# baseline's and writes bench/quality/report/. QUALITY_ARGS="--set plain --records 10000 --seed 2"
# measures the first set on its held-out seed.
QUALITY_ARGS ?= --set messy --records 10000 --seed 7
quality: build-release
	cd bench/quality && npm ci --no-audit --no-fund --loglevel=error
	node bench/quality/run.mjs $(QUALITY_ARGS)

# The libFuzzer targets in fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer), built into
# build/fuzz/fuzz/. fuzz-run runs each for FUZZ_TIME seconds on its seeds in fuzz/corpus/<target>/,
# keeping what it learns in build/fuzz/corpus/<target>/; a finding stops it with the input saved.
FUZZ_DIR := build/fuzz
FUZZ_TIME ?= 60
FUZZ_FLAGS ?= -rss_limit_mb=512 -malloc_limit_mb=256
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))

deps-fuzz: deps
	bash scripts/install-deps --fuzz

fuzz: deps-fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON \
	  -DZB_TESTS=OFF -DZB_FUZZ=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	@echo "Fuzz targets in $(FUZZ_DIR)/fuzz/: $(FUZZ_TARGETS)"
	@echo "Run each for FUZZ_TIME=$(FUZZ_TIME) seconds with: make fuzz-run [FUZZ_TIME=300]"

fuzz-run: fuzz
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t && \
	  echo "== $$t ($(FUZZ_TIME) s)" && \
	  $(FUZZ_DIR)/fuzz/$$t -max_total_time=$(FUZZ_TIME) $(FUZZ_FLAGS) \
	    -artifact_prefix=$(FUZZ_DIR)/$$t- $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf build
