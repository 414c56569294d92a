# The two everyday commands (see README.md; on a bare Debian 12 machine,
# sh setup.sh run|test installs make first):
#   make run    set up, build for Linux and run examples/hello.lua
#   make test   set up, build and run every test suite, then make the SDKs
# Single targets: make test-linux, make test-asan, make test-windows, make test-fuzz,
# make sdk; make fuzz runs the fuzz targets for longer (docs/fuzzing.md);
# make pictures draws the docs' pictures; make profile-picture renders the
# flame graph of docs/profiling.md; make heap-picture redraws the leak hunt's
# (docs/memory.md) from a real run.
# JOBS is the number of parallel compile and test jobs (default: the number of
# processors), for example make test JOBS=4 on a machine shared with others.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps-linux deps-windows deps-all build-linux test-linux test-asan \
	build-windows test-windows build-fuzz test-fuzz fuzz sdk bench pictures profile-picture heap-picture clean

# Builds the runner and what it links, nothing else; the log file goes to the
# build tree, not into the sources.
run: deps-linux
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux --target orvane -j $(JOBS)
	build/linux/bin/orvane --log-dir build/linux/log examples/hello.lua

test: deps-all test-linux test-asan test-windows test-fuzz sdk

deps-linux:
	@tools/install-deps.sh linux

deps-windows:
	@tools/install-deps.sh windows

deps-all:
	@tools/install-deps.sh all

build-linux:
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

test-linux: build-linux
	ctest --preset linux -j $(JOBS)

test-asan:
	@cmake --preset linux-asan >/dev/null
	@cmake --build --preset linux-asan -j $(JOBS)
	ctest --preset linux-asan -j $(JOBS)

# The 32-bit Windows DLL, cross-built with mingw-w64; its tests run under Wine.
build-windows: deps-windows
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# A test program that Wine failed to start runs once more (cmake/wine-retry.sh);
# every such retry is listed after the run.
test-windows: build-windows
	@rm -f build/windows/wine-retries.log
	@ctest --preset windows -j $(JOBS); status=$$?; \
	if [ -s build/windows/wine-retries.log ]; then \
	  echo "Run again after Wine's start-up failure:"; cat build/windows/wine-retries.log; fi; \
	exit $$status

# The libFuzzer targets (clang): test-fuzz runs each for 30 seconds, fuzz for
# FUZZ_SECONDS each (default 600), both failing on the first finding.
FUZZ_SECONDS ?= 600
build-fuzz: deps-linux
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

test-fuzz: build-fuzz
	ctest --preset fuzz -j $(JOBS)

fuzz: build-fuzz
	@for f in build/fuzz/bin/*_fuzz; do echo "== $$f" && fuzz/run.sh "$$f" $(FUZZ_SECONDS) || exit 1; done

# The SDK archives, from the two builds: build/sdk/orvane-<version>-win32.zip
# and build/sdk/orvane-<version>-linux-x86_64.tar.gz.
sdk: build-linux build-windows
	cpack --preset linux
	cpack --preset windows

# The flame graph of docs/profiling.md: the example game profiled by the
# runner and rendered by speedscope in headless Chromium (Debian's chromium).
readers_node = build/linux/tests/profiler/readers/node
profile-picture: build-linux
	@cmake -DNPM=npm -DSOURCE_DIR=tests/profiler/readers -DNODE_DIR=$(readers_node) \
		-P tests/cmake/install_node_packages.cmake
	NODE_PATH=$(readers_node)/node_modules ORVANE_RUNNER=build/linux/bin/orvane \
		node tests/profiler/readers/render_flame_graph.js docs/pictures/profile-flame-graph.png

# Runs every benchmark of the Linux build.
bench: build-linux
	@for b in build/linux/bin/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

# The docs' pictures: docs/pictures/NAME.png from NAME.dot, with Graphviz, and
# the coverage page's, genhtml's page of examples/coverage in headless Chromium.
pictures:
	@tools/install-deps.sh pictures
	@for f in docs/pictures/*.dot; do echo "dot $$f" && dot -Tpng -Gdpi=110 -o "$${f%.dot}.png" "$$f" || exit 1; done
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux --target orvane -j $(JOBS)
	sh tools/coverage_picture.sh build/linux/bin/orvane build/coverage-picture docs/pictures/coverage-example.png

# The picture of docs/memory.md's leak hunt, from a real run of
# examples/heap/leak.lua read by memlab and rendered by headless Chromium.
heap-picture: build-linux
	@tools/install-deps.sh browser
	@tools/docs/heap_picture.sh

clean:
	rm -rf build/linux build/linux-asan build/windows build/fuzz build/sdk
