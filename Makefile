# The two commands of the README: `make test` and `make run`.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
PORT ?= 8080
RULES ?= examples/person-rules.json

.PHONY: test deps format-check build-test build-release run bench quality fuzz clean

deps:
	bash scripts/install-deps

# Warnings beyond -Wall -Wextra (cmake/Toolchain.cmake, every build) that catch real faults in this
# code base; the test build refuses any warning.
# GCC 12 reports designated initializers that leave members to their defaults, our usual style.
# -Wconversion and -Wsign-conversion are left out: nearly all they report is checked index and
# iterator arithmetic.
WARNINGS := -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough -Wunused-parameter -Werror \
  -Wno-missing-field-initializers

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS="$(WARNINGS)"
	cmake --build $(TEST_DIR) -j $(JOBS)

# Every tracked C++ source formatted as .clang-format says.
format-check: deps
	bash scripts/format-check

test: format-check build-test
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZB_TESTS=OFF -DZB_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build-release
	$(RELEASE_DIR)/server/cmd/local/local $(PORT) $(RULES)

bench: build-release

# The match-quality benchmark: the 10k labelled set of seed 2 (the example configuration was tuned
# on seed 1) loaded over the GraphQL API; prints the table and writes bench/quality/report/.
QUALITY_ARGS ?= --records 10000 --seed 2
quality: build-release
	cd bench/quality && npm ci --no-audit --no-fund --loglevel=error
	node bench/quality/run.mjs $(QUALITY_ARGS)

# The GraphQL parser fuzz target; run it as build/fuzz/fuzz/graphql_parser_fuzz -max_total_time=300
fuzz: deps
	CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON \
	  -DZB_TESTS=OFF -DZB_FUZZ=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
	cmake --build build/fuzz -j $(JOBS) --target graphql_parser_fuzz

clean:
	rm -rf build
