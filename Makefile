# Quick start: `make demo` starts the updater against the emulated hub, `make demo-station`
# hidiap-cli against four emulated hubs, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo demo-station run bench clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds only the demo and what it links, not the tests and benchmarks of `make build`.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target hidiap-demo
	./$(BUILD)/tools/demo/hidiap-demo

# hidiap-cli's station over four emulated hubs (the third refuses a record of its first update):
# every hub updated at once, a live line each, until Ctrl+C prints the summary. Its journal
# goes to the build folder, never to the user's own. Exit 1 is the demo's failing hub.
demo-station: configure
	cmake --build $(BUILD) -j $(JOBS) --target hidiap-cli-demo
	XDG_STATE_HOME=$(abspath $(BUILD))/demo-station-state ./$(BUILD)/tools/cli-demo/hidiap-cli-demo list
	XDG_STATE_HOME=$(abspath $(BUILD))/demo-station-state \
		./$(BUILD)/tools/cli-demo/hidiap-cli-demo update --wait || [ $$? -eq 1 ]

run: build
	./$(BUILD)/app/hidiap

bench: build
	./scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
