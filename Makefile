# The commands a user and CI need. CMake does the real work underneath.
PREFIX  ?= /usr/local
DESTDIR ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

BUILD      := build
BUILD_ASAN := build-asan
BUILD_PKG  := build-pkg
BUILD_FUZZ := build-fuzz
BUILD_FUZZ_CAMPAIGN := build-fuzz-campaign
BUILD_CLANG := build-clang
# `make fuzz`: seconds per fuzz target, and which targets (all when empty:
# host auxiliary console drvsetup).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
# `make fuzz-campaign`: the executions the four targets run together, side
# by side on one core each, and the seconds after which it ends regardless.
FUZZ_CAMPAIGN_EXECUTIONS ?= 100000000
FUZZ_CAMPAIGN_SECONDS ?= 10800

.PHONY: all build deps demo test test-release test-asan test-clang check-layout check-format format lint bench install uninstall package fuzz fuzz-build fuzz-campaign fuzz-merge test-fuzz clean

all: build

deps:
	@tools/deps.sh test

$(BUILD)/CMakeCache.txt:
	@tools/deps.sh build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only what the demo runs: the terminal, pop (and its POP link) and the driver.
demo: $(BUILD)/CMakeCache.txt
	@tools/deps.sh demo
	cmake --build $(BUILD) -j $(JOBS) --target touchpanel pop touchpanel-demo
	@tools/demo.sh

# Every test, twice: the release build with warnings as errors, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz
# target replays its corpus and fuzzes for a few seconds. First the layout
# and the formatting of the sources.
test: deps check-layout check-format test-release test-asan test-fuzz

check-layout:
	@tools/check-layout.sh

# Every tracked C++ file as clang-format (.clang-format) writes it; `make
# format` rewrites them so.
check-format:
	@tools/check-format.sh

format:
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format -i

# clang-tidy with the checks of .clang-tidy over every file the release build
# compiles; not part of `make test`.
lint: $(BUILD)/CMakeCache.txt
	@tools/deps.sh lint
	@JOBS=$(JOBS) tools/lint.sh $(BUILD)

test-release:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTP_WERROR=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan:
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTP_SANITIZE=ON -DTP_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300

# The release suite once more, built by clang with warnings as errors, for
# what one compiler lets pass and the other does not; not part of `make
# test` (CI runs it after, with `make lint`).
test-clang:
	@tools/deps.sh clang
	cmake -S . -B $(BUILD_CLANG) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTP_WERROR=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(BUILD_CLANG) -j $(JOBS)
	cd $(BUILD_CLANG) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The libFuzzer build (clang, ASan and UBSan): only the fuzz targets.
fuzz-build:
	@fuzz/deps.sh
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTP_FUZZ=ON -DTP_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers

test-fuzz: fuzz-build
	cd $(BUILD_FUZZ)/fuzz && ctest --output-on-failure -j $(JOBS) --timeout 120

# Each fuzz target for FUZZ_SECONDS; what they learn stays in build-fuzz/fuzz-work.
fuzz: fuzz-build
	fuzz/run.sh fuzz $(BUILD_FUZZ)/bin $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# A long campaign, not part of `make test`: the targets built with
# UndefinedBehaviorSanitizer only, trapping without a report, and no tracing
# of comparisons (together they triple to quintuple the rate; the corpus and
# the dictionaries hold the tokens the traces would find), all at
# once until they have run FUZZ_CAMPAIGN_EXECUTIONS together, the corpus kept
# in build-fuzz-campaign/fuzz-work/campaign; then every input it kept runs
# once more under AddressSanitizer too. `make fuzz-merge` adds to fuzz/corpus
# the kept inputs that reach code the committed corpus does not.
fuzz-campaign: fuzz-build
	cmake -S . -B $(BUILD_FUZZ_CAMPAIGN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTP_FUZZ=ON -DTP_TESTS=OFF \
		-DTP_FUZZ_SANITIZERS=undefined -DTP_FUZZ_TRACE_CMP=OFF -DTP_FUZZ_UBSAN_TRAP=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ_CAMPAIGN) -j $(JOBS) --target fuzzers
	fuzz/run.sh campaign $(BUILD_FUZZ_CAMPAIGN)/bin $(FUZZ_CAMPAIGN_EXECUTIONS) $(FUZZ_CAMPAIGN_SECONDS) \
		$(FUZZ_TARGETS)
	fuzz/run.sh replay-campaign $(BUILD_FUZZ)/bin $(BUILD_FUZZ_CAMPAIGN)/bin $(FUZZ_TARGETS)

fuzz-merge: fuzz-build
	fuzz/run.sh merge $(BUILD_FUZZ)/bin $(BUILD_FUZZ_CAMPAIGN)/bin $(or $(FUZZ_TARGETS),host auxiliary console drvsetup)

bench: build
	@tools/bench.sh

# The build is configured for the PREFIX given here first, so that every
# installed path names it: the units' ExecStart=, PATH and EnvironmentFile=,
# the settings file under PREFIX/etc (/etc for /usr) and pop's screens,
# whatever prefix an earlier make build, test or demo configured.
install:
	@tools/deps.sh build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

# Removes what the last `make install` put in place (its manifest lists it).
uninstall:
	@if [ -f $(BUILD)/install_manifest.txt ]; then \
		sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs rm -f; \
		echo "removed the files listed in $(BUILD)/install_manifest.txt"; \
	else echo "make uninstall: nothing installed from $(BUILD)"; fi

# The Debian package, built for the prefix /usr: build-pkg/touchpanel_*.deb.
package:
	@tools/deps.sh package
	cmake -S . -B $(BUILD_PKG) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTP_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_PKG) -j $(JOBS)
	cd $(BUILD_PKG) && cpack -G DEB
	@ls $(BUILD_PKG)/touchpanel_*.deb

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_PKG) $(BUILD_FUZZ) $(BUILD_CLANG)
