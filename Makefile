# Thin wrapper over CMake + Ninja: the README's one-word commands.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 300
# OFF builds the programs without the tests, and so without GoogleTest: make VELMORA_TESTS=OFF
VELMORA_TESTS ?= ON

.PHONY: all build test test-release test-asan check deps clean install deb bench fuzz demo layers tidy format demo-oled screenshot

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DVELMORA_WERROR=ON -DVELMORA_TESTS=$(VELMORA_TESTS)
	cmake --build $(BUILD) -j $(JOBS)

# The test command: g++ release build with -Werror, then clang with ASan+UBSan, then
# every fuzz target for a bounded time.
test: test-release test-asan fuzz

test-release: build
	cd $(BUILD) && ctest $(CTEST_FLAGS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS)

# Every libFuzzer target for a bounded time each (clang); fails on any crash, leak or UB.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	sh fuzz/run.sh -j $(JOBS) $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The include graph between the folders of src/ (and sim/), checked against src/layers.txt.
layers:
	python3 .ci/layers.py --check

# clang-tidy-14 over src/ and sim/ with the checks of .clang-tidy (also the Tidy.Clean test).
tidy: build
	sh .ci/tidy.sh $(BUILD)

# The sources laid out as .clang-format says (the Format.Clean test checks it).
format:
	sh .ci/format.sh -i

# Debian packages needed to build and test (run as root).
deps:
	sh .ci/deps.sh

install: build
	cmake --install $(BUILD)

# The bundled 20x4 layout live in this terminal: the daemon drives velmora-sim (q quits).
demo: build
	BUILD=$(BUILD) sh examples/demo.sh

# The same on a 128x64 SSD1306 OLED (a terminal of at least 134 columns and 36 lines).
demo-oled: build
	BUILD=$(BUILD) sh examples/demo.sh examples/oled128x64.conf

# docs/screenshot.png, the README's picture: an example layout on velmora-sim.
screenshot: build
	sh docs/screenshot.sh $(BUILD)

# A Debian package from the install rules: $(BUILD)/velmora_<version>_<arch>.deb.
deb: build
	sh dist/mkdeb.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-*
