#!/usr/bin/env bash
# The fault gallery. Each faults/NAME.patch breaks src/ in one of the ways that the design
# prevents, and its header says what it breaks and what catches it.
#
#   scripts/show-fault.sh           lists the faults, one line each
#   scripts/show-fault.sh NAME      prints the patch, builds a copy of the work tree with it, runs
#                                   the tests, and prints what fails, trimmed to what matters
#   scripts/show-fault.sh --check   checks that every fault is caught as its header says
#
# The copy lives in build/faults/, next to the other builds, and is brought up to date with the
# work tree at each run, so only what changed is rebuilt. The work tree itself is never changed.
#
# A patch's header holds these fields, each on lines of its own before the diff:
#   Fault:      what the patch breaks
#   Caught by:  what catches it
#   Preset:     the configuration that shows it: sanitize or test
#   Tests:      a CTest regular expression; without it, every test of the preset runs
#   Show:       a command to run in the copy as well, even when the build fails
#   Expect:     a text that the output must hold for --check; one field for each
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
copy=$root/build/faults

usage() {
    echo "usage: $0 [NAME | --check]" >&2
    exit 2
}

# header FILE FIELD: the text of one field of a patch's header, one line per line it spans.
header() {
    awk -v field="$2" '
        /^$/ { exit }
        /^[A-Z][a-z ]*: / {
            current = substr($0, 1, index($0, ":") - 1)
            if (current == field) print substr($0, index($0, ":") + 2)
            next
        }
        current == field { print }' "$1"
}

list() {
    local patch
    for patch in "$root"/faults/*.patch; do
        printf '%-22s %s\n' "$(basename "$patch" .patch)" "$(header "$patch" Fault | tr '\n' ' ')"
    done
}

# Brings the copy up to date with the work tree, file by file, so that an unchanged file keeps
# its time and is not rebuilt. src/ is always as in the work tree, without any patch.
refresh_copy() {
    local file
    mkdir -p "$copy"
    while IFS= read -r -d '' file; do
        if [[ -f $root/$file ]] && ! cmp -s "$root/$file" "$copy/$file"; then
            mkdir -p "$copy/$(dirname "$file")"
            cp "$root/$file" "$copy/$file"
        fi
    done < <(git -C "$root" ls-files -z --cached --others --exclude-standard)
}

# What a reader needs from a build or test log: the compiler's errors, the first sanitizer
# report with its top frames, the first GoogleTest failures with the lines that explain them,
# and the list of the tests that failed.
trim() {
    awk '
        / error: / && errors++ < 3 { print; context = 2; next }
        /==[0-9]+==ERROR: |: runtime error: / && reports++ == 0 { print; frames = 5; next }
        frames > 0 && /^ *#[0-9]+ / { print; frames--; next }
        /^SUMMARY: / && !seen[$0]++ { print; next }
        /: Failure$/ && failures++ < 3 { print; context = 4; next }
        /^The following tests FAILED:$/ { print; listing = 1; next }
        listing && /^\t/ { print; next }
        { listing = 0 }
        /^The build failed|^\$ / { print; next }
        context > 0 { print; context--; next }
        END { if (reports > 1) printf "(%d sanitizer reports in all; the first is shown)\n", reports }' |
        sed "s|$copy/||g"
}

# try NAME LOG: applies the fault to the copy, builds it and runs the tests that show it, with
# everything written to LOG. Succeeds when the fault was caught: the build or a test failed.
try() {
    local patch=$root/faults/$1.patch log=$2 preset tests show caught=1
    preset=$(header "$patch" Preset)
    tests=$(header "$patch" Tests)
    show=$(header "$patch" Show)
    refresh_copy
    # The copy lies inside the work tree's repository; the ceiling keeps git from finding it,
    # so that the patch applies to the copy's files as a plain patch.
    if git apply --numstat "$patch" | cut -f 3 | grep -qv '^src/'; then
        echo "show-fault.sh: $1.patch changes files outside src/" >&2
        return 2
    fi
    if ! GIT_CEILING_DIRECTORIES=$root/build git -C "$copy" apply "$patch" >>"$log" 2>&1; then
        echo "show-fault.sh: $1.patch does not apply to src/ as it is now" >&2
        return 2
    fi
    cd "$copy"
    if [[ ! -f build/$preset/build.ninja ]]; then
        cmake --preset "$preset" >>"$log" 2>&1 || {
            cat "$log" >&2
            return 2
        }
    fi
    if cmake --build "build/$preset" -- -k 0 >>"$log" 2>&1; then
        ctest --preset "$preset" ${tests:+--tests-regex "$tests"} >>"$log" 2>&1 || caught=0
    else
        # Test binaries left from an earlier build would not hold the fault, so none is run.
        echo "The build failed, so no test was run." >>"$log"
        caught=0
    fi
    if [[ -n $show ]]; then
        local words
        read -ra words <<<"$show"
        {
            echo "\$ $show"
            "${words[@]}" || echo "(exit status $?)"
        } >>"$log" 2>&1
    fi
    return $caught
}

# The log of the fault being tried, removed at exit.
log=
trap 'rm -f "$log"' EXIT

show_one() {
    local name=$1 patch=$root/faults/$1.patch preset
    [[ -f $patch ]] || {
        echo "show-fault.sh: no fault named $name; these are the faults:" >&2
        list >&2
        exit 2
    }
    preset=$(header "$patch" Preset)
    log=$(mktemp)
    printf '==> The fault: %s\n\n' "$(header "$patch" Fault | tr '\n' ' ')"
    sed -n '/^diff --git/,$p' "$patch"
    printf '\n==> Building a copy with the fault (build/faults/build/%s) and running its tests\n' \
        "$preset"
    echo "    The first build of a configuration takes a minute or two; later ones are quick."
    if try "$name" "$log"; then
        printf '\n==> What fails\n\n'
        trim <"$log"
        printf '\n==> Caught by: %s\n' "$(header "$patch" "Caught by" | tr '\n' ' ')"
    else
        status=$?
        ((status == 2)) && exit 2
        printf '\n==> Nothing failed: the fault was not caught. The whole log:\n\n'
        cat "$log"
        exit 1
    fi
}

check_all() {
    local patch name expect missing failed=0
    log=$(mktemp)
    for patch in "$root"/faults/*.patch; do
        name=$(basename "$patch" .patch)
        : >"$log"
        if try "$name" "$log"; then
            missing=()
            while IFS= read -r expect; do
                grep -qF -- "$expect" "$log" || missing+=("$expect")
            done < <(header "$patch" Expect)
            if ((${#missing[@]} == 0)); then
                echo "caught:     $name"
                continue
            fi
            echo "NOT CAUGHT: $name: something failed, but the output lacks: ${missing[*]}"
        else
            echo "NOT CAUGHT: $name: the build and the tests passed"
        fi
        failed=1
        trim <"$log" | sed 's/^/    /'
    done
    refresh_copy
    return $failed
}

case $# in
0) list ;;
1)
    case $1 in
    --check) check_all ;;
    -*) usage ;;
    *) show_one "$1" ;;
    esac
    ;;
*) usage ;;
esac
