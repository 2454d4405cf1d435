# Front door: `make demo` signs a file on the soft token, `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)

WINBUILD ?= build-windows

.PHONY: all deps build test demo bench clean windows test-windows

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

# The Windows build (cross-compiled with mingw-w64) and its tests under Wine.
windows:
	@./scripts/install-deps.sh windows
	@JOBS=$(JOBS) ./scripts/windows-build.sh $(WINBUILD)

test-windows: windows
	@./scripts/windows-test.sh $(WINBUILD)

clean:
	rm -rf $(BUILD) $(WINBUILD) tavrin-windows-x64.zip
