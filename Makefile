# Front door: `make demo` signs a file on the soft token, `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
# make install PREFIX=/usr DESTDIR=/tmp/root: where the installed tree lives, and a staging root.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build test demo bench faults install package clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

clean:
	rm -rf $(BUILD)
