# The two commands of the README. Both run the set-up first; it is idempotent.
BUILD ?= build
JOBS ?= $(shell nproc)
# The build's own makes need not announce every directory they enter.
MAKEFLAGS += --no-print-directory

.PHONY: setup configure build programs demo test install asan tsan bench fuzz clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Everything, the tests included.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The two programs alone: what the demo and the bundle need.
programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorn-programs

demo: programs
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The relocatable bundle: PREFIX/bin and PREFIX/lib, movable as a whole.
ifneq ($(filter install,$(MAKECMDGOALS)),)
ifeq ($(PREFIX),)
$(error make install: give the bundle's directory as PREFIX=DIR)
endif
endif
install: programs
	@cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

asan: setup
	@cmake -S . -B build-asan -DVORN_SANITIZE=address >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# The OCR engine's pool is oneTBB, whose library is not built for
# ThreadSanitizer: its waits are invisible to it and every parallel stage
# would show as a race. The thread sanitizer therefore checks the rest.
tsan: setup
	@cmake -S . -B build-tsan -DVORN_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -LE '^ocr'

bench: setup
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)

# Every fuzz target for SECONDS seconds (4 at a time), with seeds generated at
# build time; a finding fails. Needs clang.
SECONDS ?= 60
fuzz: setup
	@cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_FUZZ=ON -DVORN_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_all
	@bash tests/fuzz/run.sh build-fuzz $(SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench build-fuzz
