# Drives the CMake presets; all build logic lives in CMake.
SHELL := bash
MAX ?= 1000000
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local

.PHONY: all build program run install check test release win32 arm64 \
	check-sanitize fuzz check-memcheck lint clean

all: build

build:
	cmake --preset release
	cmake --build --preset release

# The program alone, in a build that configures no test suite: a compiler
# and CMake are all it needs.
program:
	cmake --preset program
	cmake --build --preset program

run: program
	./build/program/sieve $(MAX)

install: program
	cmake --install build/program --prefix "$(PREFIX)" --strip

# The loop to run while changing code: the native suites but the large ones.
check: build
	ctest --preset check

# The whole matrix; every part runs, and the last line sums them up.
test: build
	tests/run-all

# dist/: the four release archives and their SHA256SUMS.
release:
	release/make-archives

# The 32-bit Windows program alone: build/win32/sieve.exe.
win32:
	cmake --preset win32
	cmake --build --preset win32 --target sieve

# The arm64 Linux program alone, cross-built: build/arm64/sieve.
arm64:
	cmake --preset arm64
	cmake --build --preset arm64 --target sieve

# Every suite under AddressSanitizer and UndefinedBehaviorSanitizer, but the
# tests that cap the address space: the sanitizers' shadow memory cannot fit
# under its limit. The preset holds the exclusion.
check-sanitize:
	cmake --preset sanitize
	cmake --build --preset sanitize
	@ctest --preset sanitize; status=$$?; \
	echo "check-sanitize skipped EndToEnd.MemoryExhaustedWhenTheBitmapIsMade," \
	  "EndToEnd.MemoryShortFromTheStartGivesTheReportOrTheRun and" \
	  "EndToEnd.MemoryRunsOutWhereTheBitmapIsMadeOrNotAtAll: the" \
	  "sanitizers' shadow memory does not fit under their address-space limits"; \
	exit $$status

fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	tests/fuzz/run.sh build/fuzz/tests/fuzz $(FUZZ_SECONDS)

check-memcheck: build
	tests/memcheck/run.sh build/release

# The Piece constructors of console.h are implicit on purpose: a printed line
# is a braced list of texts and numbers. cppcheck 2.10 cannot parse the
# lambdas of small_prime_masks.cpp and skips that file; clang-tidy reads it.
# platform/windows/ needs the Windows headers, which only the cross compiler
# has: the Windows builds compile it with the same warnings.
lint:
	cppcheck --enable=warning,style,performance,portability --std=c++20 \
	  --language=c++ --error-exitcode=1 --inline-suppr --quiet -I src \
	  --suppress=noExplicitConstructor:src/console.h \
	  --suppress=syntaxError:src/sieve/small_prime_masks.cpp \
	  -i src/platform/windows src
	cmake --preset sanitize
	find src -name '*.cpp' ! -path 'src/platform/windows/*' | sort | \
	  xargs -P2 -n1 clang-tidy -p build/sanitize --quiet 2>&1 | \
	  grep -v ' warnings generated\.$$'; exit $${PIPESTATUS[2]}
	@# groff and man give warnings but exit 0: any word on stderr fails.
	@warnings=$$( { groff -man -ww -z docs/sieve.1; \
	  man --warnings -l docs/sieve.1 >/dev/null; } 2>&1 ); \
	[[ -z $$warnings ]] || { echo "$$warnings" >&2; exit 1; }

clean:
	rm -rf build dist
