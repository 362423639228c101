#!/usr/bin/env bash
# Installs what this project needs for one purpose and the machine lacks, from Debian's or
# Ubuntu's packages, and checks that CMake is new enough for the project's presets. It prints
# nothing when all is there. This is the project's one list of packages.
#
#   scripts/deps.sh run        build and run the programs
#   scripts/deps.sh test       build and run the tests as well
#   scripts/deps.sh debug      build unoptimised, to step through in GDB, test GDB's view, and
#                              draw the pictures of memory
#   scripts/deps.sh sanitize   run the tests under the sanitizers, which come with g++
#   scripts/deps.sh clang      build the programs, tests and benchmarks with clang++
#   scripts/deps.sh coverage   measure the tests' coverage with clang
#   scripts/deps.sh bench      build and run the benchmarks and draw their charts
#   scripts/deps.sh faults     try the faults of the gallery, under the sanitizers and the tests
#   scripts/deps.sh exercises  build and check the exercises, under the sanitizers
#   scripts/deps.sh windows    build for Windows with MinGW-w64 and run the tests under Wine
#   scripts/deps.sh libcxx     build the programs and tests with clang++ against libc++
#   scripts/deps.sh ci         all of the above, and the checks that CI runs
set -euo pipefail

run_packages=(cmake ninja-build g++)
# The program tests are pytest's rows, which Debian's python3-pytest serves with Debian's python3;
# the tools' tests run side by side under pytest-xdist.
test_packages=(libgtest-dev python3-pytest python3-pytest-xdist)
# GDB runs its own Python: the printer of a lifo, and that printer's tests. The debug build runs
# the tools' own tests too, which try faults and exercises, as git and patch apply them.
debug_packages=(gdb git patch)
# The pictures of memory: GDB reads each stack, Memcheck, through its GDB server, says which
# bytes were never written, and Graphviz's dot renders the SVGs.
pictures_packages=(gdb valgrind graphviz)
# The pages of steps are tested in headless Chromium, driven by Debian's Selenium.
steps_packages=(chromium chromium-driver python3-selenium)
clang_packages=(clang)
# llvm-profdata and llvm-cov merge and report the profiles.
coverage_packages=(clang llvm)
# Only the benchmarks use Google Benchmark, the header-only peers and Python's charts.
bench_packages=(libbenchmark-dev libboost-dev libeigen3-dev python3 python3-matplotlib)
# The fault gallery reads the tests' results with Python, and lists and applies files with git.
faults_packages=(python3 git)
# The exercises are built and run by the gallery's engine; their tutorial applies a solution with
# patch. RapidCheck writes the programs that the exercises on lifo are checked with.
exercises_packages=(python3 git patch librapidcheck-dev)
# flake8 lints the tools' Python, as clang-tidy lints the C++.
check_packages=(clang-tidy clang-format valgrind python3 flake8)
# GoogleTest is built from the sources that the googletest package holds, for a compiler or a
# standard library that Debian's own build of it does not serve.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest
    python3-pytest python3-pytest-xdist)
libcxx_packages=(clang libc++-dev libc++abi-dev googletest python3-pytest python3-pytest-xdist)

usage() {
    echo "usage: $0 run|test|debug|sanitize|clang|coverage|bench|faults|exercises|windows|libcxx|ci" >&2
    exit 2
}

(($# == 1)) || usage
case "$1" in
run) wanted=("${run_packages[@]}") ;;
test | sanitize) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
debug)
    wanted=("${run_packages[@]}" "${test_packages[@]}" "${debug_packages[@]}"
        "${pictures_packages[@]}" "${steps_packages[@]}")
    ;;
clang)
    wanted=("${run_packages[@]}" "${test_packages[@]}" "${clang_packages[@]}"
        "${bench_packages[@]}")
    ;;
coverage) wanted=("${run_packages[@]}" "${test_packages[@]}" "${coverage_packages[@]}") ;;
bench) wanted=("${run_packages[@]}" "${bench_packages[@]}") ;;
faults)
    wanted=("${run_packages[@]}" "${test_packages[@]}" "${faults_packages[@]}"
        "${pictures_packages[@]}" "${steps_packages[@]}")
    ;;
exercises)
    wanted=("${run_packages[@]}" "${test_packages[@]}" "${exercises_packages[@]}"
        "${pictures_packages[@]}" "${steps_packages[@]}")
    ;;
windows) wanted=("${windows_packages[@]}") ;;
libcxx) wanted=("${run_packages[@]}" "${libcxx_packages[@]}") ;;
ci)
    wanted=("${run_packages[@]}" "${test_packages[@]}" "${debug_packages[@]}"
        "${pictures_packages[@]}" "${steps_packages[@]}" "${coverage_packages[@]}" "${bench_packages[@]}"
        "${faults_packages[@]}" "${exercises_packages[@]}"
        "${check_packages[@]}" "${windows_packages[@]}" "${libcxx_packages[@]}")
    ;;
*) usage ;;
esac

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "deps.sh: not a Debian or Ubuntu system; make sure these are installed:" \
        "${wanted[*]}" >&2
else
    missing=()
    for package in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
            grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]} > 0)); then
        if ((EUID == 0)); then
            as_root=()
        elif command -v sudo >/dev/null; then
            as_root=(sudo)
        else
            echo "deps.sh: these packages are missing, and installing them needs root:" \
                "${missing[*]}" >&2
            exit 1
        fi
        echo "deps.sh: installing ${missing[*]}" >&2
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
fi

# The workflows are presets of version 6, which CMake reads from 3.25 on.
required=3.25
found=$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
if [[ -z $found ]]; then
    echo "deps.sh: cmake was not found; this project needs CMake $required or later" >&2
    exit 1
fi
if [[ $(printf '%s\n' "$required" "$found" | sort -V | head -n 1) != "$required" ]]; then
    echo "deps.sh: this project needs CMake $required or later, and this system has $found." \
        "Debian 12 and Ubuntu 24.04 ship a new enough CMake." >&2
    exit 1
fi
