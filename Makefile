# Front door: `make demo` signs a file on the soft token, `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
# make install PREFIX=/usr DESTDIR=/tmp/root: where the installed tree lives, and a staging root.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build test demo bench install package clean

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

clean:
	rm -rf $(BUILD)
