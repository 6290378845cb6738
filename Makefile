# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

.PHONY: all deps deps-run release run test testbuild bench fuzz tsan format format-check clean

all: release

# What building and running need (scripts/install-deps lists the groups).
deps-run:
	@scripts/install-deps build run

# Everything, the test tools too.
deps:
	@scripts/install-deps build run test

# The program alone: no test tools needed.
release: deps-run
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVORN_BENCH=OFF
	cmake --build build/release -j $(JOBS)

run: release
	build/release/shell/vorn build/release/assets/demo/demo.m3u

testbuild: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

test: testbuild format-check
	ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 600

bench: deps release
	cmake -S . -B build/release -DBUILD_TESTING=ON -DVORN_BENCH=ON
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	@for s in bench/*.sh; do [ -x "$$s" ] && BUILD_DIR=build/release "$$s"; done; true

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)
	@find build/fuzz -name '*_fuzz' -type f -perm -u+x | sort | while read -r f; do "$$f" -max_total_time=60 </dev/null || true; done

# The threaded subsystems under ThreadSanitizer; any report fails its test.
tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVORN_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan/suppressions.txt $${TSAN_OPTIONS:-}" \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS) --timeout 900 -L 'engine|broadcast|selector|shell'

# The tree's C++ sources and headers (build trees left out), formatted by the root
# .clang-format. The opcode table (*.inc) keeps its one-line-per-opcode layout.
FORMAT_FILES = git ls-files -z -- '*.cpp' '*.h' ':!:build/*'

format:
	@$(FORMAT_FILES) | xargs -0 -r clang-format -i

# Lists the files that differ from their formatted form; fails when there are any.
format-check:
	@bad=$$($(FORMAT_FILES) | xargs -0 -r clang-format --dry-run -Werror 2>&1 | \
		sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u); \
	if [ -n "$$bad" ]; then echo "not formatted (make format):"; echo "$$bad"; exit 1; fi; \
	echo "format: all files formatted"

clean:
	rm -rf build
