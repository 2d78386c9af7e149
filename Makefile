# The two commands of the README: `make demo` and `make test`.
# Every target installs what the build needs first (only when missing).

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= $(if $(CI),-DTARVO_WERROR=ON,)
# Seconds each fuzz target runs under `make fuzz`; `make fuzz-smoke` runs 5.
FUZZ_SECONDS ?= 60

.PHONY: all deps build demo test test-asan test-tsan bench fuzz fuzz-smoke format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset default -j $(JOBS)

demo: build
	scripts/demo

test: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# ThreadSanitizer: the test programs that start threads (label "threads").
test-tsan: deps
	cmake --preset tsan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target threaded_tests
	ctest --preset tsan -j $(JOBS) -L threads

bench: deps
	cmake --preset bench $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset bench -j $(JOBS)
	scripts/run-bench build/bench/bin

fuzz: deps
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz build/fuzz/bin $(FUZZ_SECONDS)

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=5

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
