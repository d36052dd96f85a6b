# All set-up is in these targets: `make run` and `make test` install what is
# missing, build and go.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_FLAGS := $(if $(CI),-DZZ_WERROR=ON,)

.PHONY: deps run test test-native test-frontend test-browser test-tsan bench release dev

deps:
	@scripts/install-deps

dev: deps
	@cmake --preset dev $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset dev -j $(JOBS)

release: deps
	@cmake --preset release $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset release -j $(JOBS)

test: dev
	@$(MAKE) --no-print-directory test-native test-frontend

test-native:
	@ctest --preset dev -j $(JOBS)

# The window and its dialogs under Xvfb, and the browser tests against the
# test host (also part of test-native).
test-browser: dev
	@ctest --preset dev -R '^(window_smoke|dialogs_gtk|browser_testhost|workspace_testhost_.*)$$' --output-on-failure

# Every test executable's cases under ThreadSanitizer (races inside
# third-party libraries are listed in scripts/tsan.supp).
test-tsan: deps
	@cmake --preset tsan $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

test-frontend:
	@if [ -f frontend/package.json ]; then cd frontend && npm test --silent && npm run test:browser --silent; fi

run: release
	@scripts/run-app build/release/bin/ZarivaZedizedu

bench: release
	@scripts/run-bench build/release
