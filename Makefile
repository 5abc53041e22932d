# Drives the CMake presets; all build logic lives in CMake.
MAX ?= 1000000

.PHONY: all build run test clean

all: build

build:
	cmake --preset release
	cmake --build --preset release

run: build
	./build/release/sieve $(MAX)

test: build
	ctest --preset release

clean:
	rm -rf build
