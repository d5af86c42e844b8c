# The two commands that do everything on a fresh Debian 12 machine:
#   make run    install what is missing, build, start the web server
#   make test   install what is missing, build, run every test
# make test SANITIZE=1 builds into its own folder with ASan and UBSan.
# make thread-safety builds everything with clang, where a lock missing from
# an annotated access fails the build (base/thread_annotations.h).

SANITIZE ?=
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build/sanitize
CMAKE_FLAGS := -DBRM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build/release
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
BENCH_DIR := build/bench
TSA_DIR := build/clang-tsa
BIN := $(BUILD_DIR)/src/cmd/brindlemarsh/brindlemarsh

.PHONY: all deps configure build run test thread-safety bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Serves the default data folder until Ctrl-C; the program's log line names
# the address to open.
run: build
	@echo "make run: starting brindlemarsh serve (Ctrl-C stops it)"
	@$(BIN) serve

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

thread-safety: deps
	@CC=clang CXX=clang++ cmake -S . -B $(TSA_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DBRM_THREAD_SAFETY=ON >/dev/null
	@cmake --build $(TSA_DIR) -j $(JOBS)
	@ctest --test-dir $(TSA_DIR) --output-on-failure -L thread-safety

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRM_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
