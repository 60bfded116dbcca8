# The two commands a person needs: `make run` and `make test`.
SHELL := /bin/bash

# ccache keys on paths relative to the checkout, so a clone in another folder reuses the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_MAXSIZE ?= 5G

JOBS ?= $(shell nproc)

.PHONY: deps run build-release test bench fuzz format

# Configures a preset's build folder only when it is not configured yet: from then on the build
# runs CMake again by itself whenever a CMake file changes. A folder without a cache or without
# build.ninja (a first configure that was cut short, another generator's folder) is configured,
# and so is one generated before the presets last changed, which the build does not watch (every
# configure writes build.ninja anew; the cache keeps its time when nothing in it changed).
configure = if [ -f build/$(1)/CMakeCache.txt ] && [ -f build/$(1)/build.ninja ] \
	  && [ build/$(1)/build.ninja -nt CMakePresets.json ]; then :; \
	else echo "cmake --preset $(1)"; cmake --preset $(1); fi

deps:
	@./scripts/install-deps.sh

build-release: deps
	@$(call configure,release)
	cmake --build --preset release --target NimbrelLab -j $(JOBS)

run: build-release
	./build/release/bin/NimbrelLab

test: deps
	@$(call configure,test)
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)
	# The threaded tests (USB link, device factory) once more under ThreadSanitizer.
	@$(call configure,tsan)
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps
	@$(call configure,release)
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  echo "== $$(basename $$b)"; \
	  "$$b" || exit 1; \
	done

# Every libFuzzer target for at least 10 million executions (tests/fuzz, docs/fuzzing.md).
fuzz: deps
	tests/fuzz/run-fuzz.sh long build/fuzz

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
