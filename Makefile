# The two commands of the README: `make test` and `make example`; and
# `make install` (PREFIX, /usr/local unless given); `make sanitize`, run by CI.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build test example install bench sanitize clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# JOBS bounds the tests run at once as well as the build's jobs.
test: build
	@scripts/run-tests $(BUILD_DIR) $(JOBS)

# Only what the examples import: the module, which builds the binding library
# and the library under it; no test program.
example: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ravelind_module
	@PYTHONPATH=$(BUILD_DIR)/python /usr/bin/python3 examples/quickstart.py
	@PYTHONPATH=$(BUILD_DIR)/python /usr/bin/python3 examples/pricing_quickstart.py

# The Python module into the interpreter's site folder under PREFIX, the
# static library, the headers under include/ravelind and the CMake package.
install: build
	@cmake --install $(BUILD_DIR) --prefix $(abspath $(PREFIX))

# Benchmarks: a separate optimised build with the bench programs; CI does not run them.
bench: deps
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELIND_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target ravelind_bench ravelind_module ravelind_testing_module
	@$(BUILD_DIR)-bench/bench/ravelind_bench
	@PYTHONPATH=$(BUILD_DIR)-bench/python /usr/bin/python3 bench/python_pricing.py
	@PYTHONPATH=$(BUILD_DIR)-bench/python /usr/bin/python3 bench/python_portfolio.py
	@PYTHONPATH=$(BUILD_DIR)-bench/python /usr/bin/python3 bench/python_callable_bond.py
	@PYTHONPATH=$(BUILD_DIR)-bench/python /usr/bin/python3 bench/python_xva.py

# Both test suites on a separate build with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails it (scripts/run-sanitized).
# Left out there only (`make test` runs it): install.package, which installs
# the build and uses it from a plain interpreter and from a C++ program built
# without the sanitizers; neither can load or link the instrumented library,
# and what it tests is the packaging. No test is left out for its time: both
# suites take well under a minute there.
SANITIZE_SKIP_CPP := ^install\.package$$
sanitize: deps
	@cmake -S . -B $(BUILD_DIR)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVELIND_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD_DIR)-sanitize -j $(JOBS)
	@RAVELIND_CTEST_EXCLUDE='$(SANITIZE_SKIP_CPP)' scripts/run-sanitized $(BUILD_DIR)-sanitize $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-sanitize
