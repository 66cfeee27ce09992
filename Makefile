# Thin entry over CMake: make, make test, make demo, make bench, make bench-cohort, make bench-workflow, make bench-table, make bench-longline, make bench-status, make bench-jobmem, make bench-sheet, make install PREFIX=...
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory

.PHONY: all test demo bench bench-instructions bench-cohort bench-workflow bench-table bench-longline bench-status bench-jobmem bench-sheet install clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# What is missing of Debian's packages installed (or, not as root, named),
# the build, then the workflow on the example cohort.
demo:
	sh .ci/packages.sh build workflow test
	$(MAKE) all
	sh examples/demo.sh $(BUILD) $(JOBS)

bench: all
	bash bench/run.sh $(BUILD)

bench-instructions: all
	bash bench/instructions.sh $(BUILD)

bench-cohort: all
	sh .ci/packages.sh bench
	bash bench/cohort.sh $(BUILD)

bench-workflow: all
	bash bench/workflow.sh $(BUILD)

bench-table: all
	bash bench/table.sh $(BUILD)

bench-longline: all
	bash bench/longline.sh $(BUILD)

bench-status:
	bash bench/status.sh

bench-jobmem: all
	bash bench/jobmem.sh $(BUILD)

bench-sheet: all
	bash bench/sheetmem.sh $(BUILD)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
