# Front door: `make demo` signs a file on the soft token, `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps build test demo bench clean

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

bench: build
	@./bench/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
