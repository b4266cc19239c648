#!/usr/bin/env bash
# Quelta's one entry point for setting up, building, running and testing.
#
#   tools/quelta.sh run     install what is missing, build optimised, run the sample host (in a
#                           window when there is a display, else headless)
#   tools/quelta.sh test    install what is missing, check formatting and the engine's layers,
#                           build with sanitizers, run every fuzz target for a bounded time (side by
#                           side) and every test, then build optimised with clang and run every test
#   tools/quelta.sh setup   only install what is missing
#   tools/quelta.sh bench   build optimised and run the benchmarks
#   tools/quelta.sh format  reformat the sources in place
#   tools/quelta.sh help    print this
#
# Settings (environment): QUELTA_JOBS (parallel jobs), QUELTA_FUZZ_SECONDS (per fuzz target, 20),
# QUELTA_FUZZ_JOBS (fuzz targets side by side, QUELTA_JOBS), QUELTA_FRAMES (frames the sample
# host runs), QUELTA_OUT (output folder of the sample host, out/).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${QUELTA_JOBS:-$(nproc)}
FUZZ_SECONDS=${QUELTA_FUZZ_SECONDS:-20}
FUZZ_JOBS=${QUELTA_FUZZ_JOBS:-$JOBS}
# One clang-format major version: another one lays some lines out differently.
CLANG_FORMAT_MAJOR=14
CLANG_FORMAT=clang-format-$CLANG_FORMAT_MAJOR

PACKAGES=(
    cmake ninja-build g++ clang libclang-rt-14-dev "$CLANG_FORMAT" pkg-config git python3 binutils
    libgtest-dev libgmock-dev libbenchmark-dev
    libsdl2-dev libzip-dev zipcmp libstb-dev libsquish-dev fonts-dejavu-core
    libgl-dev libglu1-mesa-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
)

# Each log line starts a phase; phase_times prints how long each took.
PHASE_NAMES=()
PHASE_SECONDS=()
PHASE_START=$SECONDS
end_phase() {
    if [ ${#PHASE_NAMES[@]} -gt ${#PHASE_SECONDS[@]} ]; then
        PHASE_SECONDS+=($((SECONDS - PHASE_START)))
    fi
}
log() {
    end_phase
    PHASE_NAMES+=("$*")
    PHASE_START=$SECONDS
    printf '\n== %s\n' "$*"
}
phase_times() {
    end_phase
    local i
    printf '\n== Time per phase (%d s in all)\n' "$SECONDS"
    for i in "${!PHASE_SECONDS[@]}"; do
        printf '%5d s  %s\n' "${PHASE_SECONDS[$i]}" "${PHASE_NAMES[$i]}"
    done
}

# The comment at the top of this file.
usage() { awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"; }

setup() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        printf 'These Debian packages are missing: %s\n' "${missing[*]}" >&2
        printf 'Installing them needs root. Run this command again as root, or install them with:\n' >&2
        printf '  sudo apt-get install -y %s\n' "${missing[*]}" >&2
        exit 1
    fi
    log "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The trees are the presets of CMakePresets.json, each in build/<preset>; here warnings are errors.
configure() { # <preset>
    (cd "$ROOT" && cmake --preset "$1" -DQUELTA_WERROR=ON >/dev/null) || { echo "configuring build/$1 FAILED"; return 1; }
}

# Functions run from `a && b` or `f || status=1`, where bash ignores `set -e`: every step checks itself.
build() { # <build dir>
    cmake --build "$1" -j "$JOBS" || { echo "building $1 FAILED"; return 1; }
}

build_release() {
    log "Building (optimised)"
    configure release || return 1
    build "$ROOT/build/release"
}

run_main() {
    build_release || return 1
    local out=${QUELTA_OUT:-$ROOT/out}
    mkdir -p "$out"
    log "Running the sample host (output in $out)"
    # The host opens a window when there is a display and runs headless (offscreen) without one.
    (cd "$out" && KESTO_NO_DIALOGS=1 "$ROOT/build/release/bin/queltasample" ${QUELTA_FRAMES:+--frames "$QUELTA_FRAMES"})
}

# Our C++ sources: tracked and new files that exist (outside a git checkout: every source folder).
source_files() {
    (cd "$ROOT" && if git rev-parse --git-dir >/dev/null 2>&1; then
        git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' '*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done
    else
        find kesto engine shared apps tests fuzz bench tools -name '*.[ch]pp'
    fi)
}

check_format() {
    log "Checking formatting"
    "$CLANG_FORMAT" --version || { echo "$CLANG_FORMAT is missing: FAILED"; return 1; }
    local files
    mapfile -t files < <(source_files)
    (cd "$ROOT" && "$CLANG_FORMAT" --dry-run --Werror "${files[@]}")
}

# Options of single fuzz targets. The image readers take inputs of up to 1 MB under a malloc limit
# of 512 MB: an image holds at most 2^24 texels, so no well-checked read of any input allocates
# more than about 300 MB at once, while a reader that sizes a buffer by what the data inflates or
# expands to rather than by the image it declares can be made to allocate about a gigabyte.
fuzz_target_options() { # <target name>
    case "$1" in
    image | bitmap | bitmaparchive | textureload | cubemap) echo "-max_len=1048576 -malloc_limit_mb=512" ;;
    esac
}

# One fuzz target for its full time in its scratch folder <work>; its exit status goes to
# <work>/status. New inputs go to the scratch folder; the committed seeds are only read.
# intercept_tls_get_addr=0: the sanitizer runtimes of this toolchain take a dynamic TLS block that
# malloc placed 16 bytes past a page boundary for an old glibc's header and make the leak check at
# exit scan a range read from the allocator's chunk header, which crashes it.
fuzz_one() { # <target> <work>
    local target=$1 work=$2 name=${1##*/fuzz_}
    local dirs=("$work/corpus")
    [ -d "$ROOT/fuzz/corpus/$name" ] && dirs+=("$ROOT/fuzz/corpus/$name")
    mkdir "$work/corpus"
    local rc=0
    (cd "$work" && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        SDL_VIDEODRIVER=dummy KESTO_NO_DIALOGS=1 "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
        -rss_limit_mb=2048 $(fuzz_target_options "$name") -print_final_stats=1 "${dirs[@]}" >"$work/fuzz.log" 2>&1) || rc=$?
    echo $rc >"$work/status"
}

# Every fuzz target runs for its full time; FUZZ_JOBS of them run side by side (one core each), so
# the phase takes about the longest target's time per FUZZ_JOBS targets.
run_fuzz() {
    log "Building the fuzz targets (clang, libFuzzer)"
    configure fuzz || return 1
    build "$ROOT/build/fuzz" || return 1
    local status=0 target name work
    local targets=() works=()
    for target in "$ROOT"/build/fuzz/bin/fuzz_*; do
        [ -x "$target" ] && targets+=("$target")
    done
    if [ ${#targets[@]} -eq 0 ]; then
        echo "no fuzz targets were built: FAILED"
        return 1
    fi
    log "Fuzzing ${#targets[@]} targets for ${FUZZ_SECONDS}s each, $FUZZ_JOBS at a time"
    for target in "${targets[@]}"; do
        while [ "$(jobs -pr | wc -l)" -ge "$FUZZ_JOBS" ]; do
            wait -n || true
        done
        work=$(mktemp -d)
        works+=("$work")
        fuzz_one "$target" "$work" &
    done
    wait
    local i
    for i in "${!targets[@]}"; do
        name=${targets[$i]##*/fuzz_}
        work=${works[$i]}
        if [ "$(cat "$work/status" 2>/dev/null)" != 0 ]; then
            tail -n 60 "$work/fuzz.log"
            printf 'fuzz target %s FAILED (artifacts in %s)\n' "$name" "$work"
            status=1
        else
            printf '%s: %s\n' "$name" "$(grep -E 'Done [0-9]+ runs' "$work/fuzz.log" | tail -n 1)"
            rm -rf "$work"
        fi
    done
    return $status
}

# Includes run down the stack of engine areas (engine/areas.txt); with a build folder, also: no
# engine object file but the statics unit has a dynamic initialiser.
check_layers() { # [<build dir>]
    if [ $# -eq 0 ]; then
        log "Checking the engine's layers"
        python3 "$ROOT/tools/checklayers.py"
    else
        log "Checking the engine's static initialisers"
        python3 "$ROOT/tools/checklayers.py" --objects "$1/engine"
    fi
}

run_tests() {
    local status=0
    check_format || status=1
    check_layers || status=1
    log "Building with AddressSanitizer and UndefinedBehaviorSanitizer"
    if configure asan && build "$ROOT/build/asan"; then
        :
    else
        printf '\nTHE SANITIZER BUILD FAILED\n'
        return 1
    fi
    check_layers "$ROOT/build/asan" || status=1
    run_fuzz || status=1
    log "Running the tests (sanitizers)"
    (cd "$ROOT/build/asan" && ctest --output-on-failure -j "$JOBS") || status=1
    # Optimised clang code takes liberties that the sanitizer build does not show (undefined
    # behaviour turned into wrong results), so the suite runs once more built that way.
    log "Building optimised with clang"
    if configure clang && build "$ROOT/build/clang"; then
        log "Running the tests (clang, optimised)"
        (cd "$ROOT/build/clang" && ctest --output-on-failure -j "$JOBS") || status=1
    else
        printf '\nTHE CLANG BUILD FAILED\n'
        status=1
    fi
    phase_times
    if [ $status -ne 0 ]; then
        printf '\nSOME CHECKS FAILED (see above)\n'
    fi
    return $status
}

run_bench() {
    log "Building the benchmarks (optimised)"
    configure bench || return 1
    build "$ROOT/build/bench" || return 1
    local bench
    for bench in "$ROOT"/build/bench/bin/bench_*; do
        [ -x "$bench" ] || continue
        log "${bench##*/}"
        (cd "$ROOT/build/bench" && "$bench")
    done
}

case "${1:-}" in
setup) setup ;;
run) setup && run_main ;;
test) setup && run_tests ;;
bench) setup && run_bench ;;
format)
    source_files | (cd "$ROOT" && xargs "$CLANG_FORMAT" -i)
    ;;
help | -h | --help) usage ;;
*)
    usage >&2
    exit 2
    ;;
esac
