# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)
MARKET_API_BASE ?=
FRONTEND_BASE ?=
WP_BASE ?=
CMAKE_MARKET := $(if $(MARKET_API_BASE),-DMARKET_API_BASE=$(MARKET_API_BASE),) \
                $(if $(FRONTEND_BASE),-DFRONTEND_BASE=$(FRONTEND_BASE),) $(if $(WP_BASE),-DWP_BASE=$(WP_BASE),)

.PHONY: all deps build run demo walk test test-native test-web test-e2e bench clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DKSV_ENABLE_AUTOMATION=OFF -DKSV_BUILD_TESTS=OFF $(CMAKE_MARKET) >/dev/null
	cmake --build $(BUILD_DIR) -j$(JOBS) --target kestrova-desktop

run: build
	./$(BUILD_DIR)/kestrova-desktop

# The window on the test fixtures (market history, a live exchange), offline; for trying things out.
demo: deps
	cmake -S . -B $(TEST_BUILD_DIR) -DKSV_ENABLE_AUTOMATION=ON -DKSV_BUILD_TESTS=ON $(CMAKE_MARKET) >/dev/null
	cmake --build $(TEST_BUILD_DIR) -j$(JOBS) --target ksv_shell_harness
	TEST_BUILD_DIR=$(TEST_BUILD_DIR) node scripts/demo.mjs

# A seeded random walk of a trader's actions in Chromium and in the real window, checked after
# every action: `make walk SEED=7 STEPS=400`. A failure prints the seed and the actions up to it.
SEED ?= 34
STEPS ?= 200
walk: deps
	cmake -S . -B $(TEST_BUILD_DIR) -DKSV_ENABLE_AUTOMATION=ON -DKSV_BUILD_TESTS=ON $(CMAKE_MARKET) >/dev/null
	cmake --build $(TEST_BUILD_DIR) -j$(JOBS) --target ksv_shell_harness
	KSV_WALK_SEED=$(SEED) KSV_WALK_STEPS=$(STEPS) KSV_BUILD_DIR=$(abspath $(TEST_BUILD_DIR)) TZ=UTC \
	  node --test --test-concurrency=2 tests/e2e/random-walk.test.mjs tests/e2e/shell-random-walk.test.mjs

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -DKSV_ENABLE_AUTOMATION=ON -DKSV_BUILD_TESTS=ON $(CMAKE_MARKET) >/dev/null
	cmake --build $(TEST_BUILD_DIR) -j$(JOBS)
	$(MAKE) --no-print-directory test-native test-web test-e2e

# ctest gives every test a process of its own; the second run keeps the tests free of what an
# earlier one leaves behind in a shared process (the waits on deadlines are left to ctest: ~70 s).
test-native:
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j$(JOBS)
	$(TEST_BUILD_DIR)/tests/native/ksv_native_tests --gtest_brief=1 --gtest_filter='-*Deadline*'

test-web:
	TZ=UTC node --test tests/web/

test-e2e:
	KSV_BUILD_DIR=$(abspath $(TEST_BUILD_DIR)) TZ=UTC node --test --test-concurrency=2 --test-timeout=1800000 tests/e2e/

bench: build
	@for b in bench/*.mjs; do echo "== $$b"; node $$b || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
