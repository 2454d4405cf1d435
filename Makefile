# Front door: `make demo` signs a file on the soft token, `make check` runs every test (CI).
BUILD ?= build
JOBS  ?= $(shell nproc)
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
# make install PREFIX=/usr DESTDIR=/tmp/root: where the installed tree lives, and a staging root.
PREFIX ?= /usr/local
DESTDIR ?=

WINBUILD ?= build-windows

.PHONY: all deps build test check test-sanitize fuzz fuzz-smoke fuzz-build demo bench faults install package clean windows test-windows

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# What CI runs: the suite, then the same under the sanitizers, the fuzz smoke runs and the
# Windows build under Wine, each stage timed (the times close the output).
check:
	@MAKE="$(MAKE)" ./scripts/check.sh

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer harnesses (clang): `make fuzz` runs each for FUZZ_SECONDS, `make fuzz-smoke` for 30 s.
fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	@./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	@./fuzz/run.sh $(FUZZ_BUILD) 30

demo: build
	@./scripts/demo.sh $(BUILD)

# The program with its manual page and completion, and the soft token (component "softtoken").
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages tavrin and tavrin-softtoken, in $(BUILD)/packages.
package: build
	@cd $(BUILD) && cpack -B packages

bench: build
	@./bench/bench.sh $(BUILD)

# Every command with each PKCS#11 call it makes failing in turn (tests/faults/fault_matrix.py).
faults: build
	@B=$(abspath $(BUILD)); TAVRIN_BIN=$$B/tavrin SOFTTOKEN_LIB=$$B/softtoken/libsofttoken.so \
	  SOFTTOKEN_UTIL=$$B/softtoken/softtoken-util TEST_PKI_DIR=$$B/pki \
	  nice python3 tests/faults/fault_matrix.py --jobs $(JOBS)

# The Windows build (cross-compiled with mingw-w64) and its tests under Wine.
windows:
	@./scripts/install-deps.sh windows
	@JOBS=$(JOBS) ./scripts/windows-build.sh $(WINBUILD)

test-windows: windows
	@./scripts/windows-test.sh $(WINBUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(WINBUILD) tavrin-windows-x64.zip
