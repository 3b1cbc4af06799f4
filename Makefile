# The two entry points of the README. Both install what is missing first.
#   make run    build and start Orvo
#   make test   build and run every test
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test asan clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@./build/orvo $(ARGS)

# Tests open windows: without a display they run on a virtual one.
test: build
	@scripts/with-display ctest --preset $(PRESET) -j $(JOBS)

asan:
	@$(MAKE) --no-print-directory test PRESET=asan

clean:
	rm -rf build build-asan build-tsan build-fuzz
