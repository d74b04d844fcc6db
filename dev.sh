#!/usr/bin/env bash
# Development entry point. On a fresh Debian 12 machine (as root) each command
# first installs what is missing from Debian's packages.
#
#   ./dev.sh run [check]     build (dev) and run the self-checks, or one by name
#   ./dev.sh test            what CI runs (.ci/run): every CTest test under asan
#                            (clang, ASan and UBSan), the concurrency test under
#                            tsan, each fuzzer briefly, and the package checks on
#                            a GCC release build with warnings as errors
#   ./dev.sh test --quick    the edit loop: build dev and run its CTest tests
#   ./dev.sh install PREFIX  build the release libraries and the tool (no tests)
#                            and install them into PREFIX (components `library`
#                            and `tool`: PREFIX/bin/tessel), and the Python
#                            package (PREFIX/lib/python3/dist-packages/tessel)
#   ./dev.sh package         build the Debian packages into build/package/
#   ./dev.sh build [preset]  configure and build one preset (default dev)
#   ./dev.sh fuzz [seconds]  run every fuzzer for a bounded time (default 30 s each)
#   ./dev.sh coverage        line and branch coverage of every tessel-*/ source
#   ./dev.sh lint            clang-tidy over every library and tool source, in
#                            parallel; fails on any finding
#   ./dev.sh bench           the benchmark suite (release preset), then the Python
#                            package against the libraries (python/bench/bench.py)
#                            and the So400m board page in chromium (bench/board_page_bench.py)
set -euo pipefail
cd "$(dirname "$0")"

# Compiler results are cached by ccache; paths are taken relative to the
# checkout, and the precompiled test header does not defeat the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

packages=(git cmake ninja-build g++ clang-14 libclang-rt-14-dev libfmt-dev catch2 libbenchmark-dev chromium pkg-config libsimdjson-dev libcli11-dev python3-jsonschema ccache help2man zlib1g-dev nodejs)
# The Python package, built for Debian's /usr/bin/python3 (the `python3` on
# PATH may be another interpreter): pybind11 and the Python headers to build
# it, numpy at run time, pandas for to_pandas(), pytest and hypothesis for its tests.
python=/usr/bin/python3
packages+=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest python3-hypothesis)

setup() {
  local wanted=("${packages[@]}" "$@") missing=()
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

configure() { cmake --preset "$1" >/dev/null; }

build() {
  local preset=$1
  shift
  configure "$preset"
  cmake --build --preset "$preset" "$@"
}

# Builds the `package` preset (optimised shared libraries and the self-check)
# and its Debian packages: build/package/*.deb.
package() {
  build package
  (cd build/package && rm -f ./*.deb && cpack -G DEB >/dev/null)
  ls build/package/*.deb
}

# Builds examples/consumer (an executable, and a plugin loaded at run time)
# against the tessel found under prefix $1 and runs both.
consumer() {
  local prefix=$1 tree=build/consumer/$2
  cmake -S examples/consumer -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$tree"
  ctest --test-dir "$tree" --output-on-failure
}

# One package build serves every check: the release install and the unpacked
# .deb files each build the consumer; the install also by pkg-config, and the
# unpacked self-check package runs its checks from its own prefix. A
# library-only configure (tests and self-check off) runs without Catch2.
package_checks() {
  # A library-only configure must not look for Catch2.
  cmake -S . -B build/libraries-only -G Ninja -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_SELFCHECK=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Catch2=ON >/dev/null
  package
  local install=$PWD/build/package/prefix unpacked=$PWD/build/package/unpacked
  rm -rf "$install" "$unpacked" build/consumer
  cmake --install build/package --prefix "$install" --component library >/dev/null
  [[ ! -e $install/bin ]] || { echo "a library install must not contain bin/"; exit 1; }
  consumer "$install" install
  for deb in build/package/*.deb; do dpkg -x "$deb" "$unpacked"; done
  consumer "$unpacked/usr" deb
  "$unpacked"/usr/bin/tessel_selfcheck >/dev/null
  "$unpacked"/usr/bin/tessel --version >/dev/null
  # The tool's package carries its man page and bash completion.
  zgrep -q '^\.SS memory-map' "$unpacked"/usr/share/man/man1/tessel.1.gz
  bash tessel-cli/tests/completion_check.sh "$unpacked"/usr/bin/tessel \
    "$unpacked"/usr/share/bash-completion/completions/tessel >/dev/null
  # The Python package imports from the install and from the unpacked .deb,
  # each finding its own libraries.
  cmake --install build/package --prefix "$install" --component python >/dev/null
  for prefix in "$install" "$unpacked/usr"; do
    PYTHONPATH=$prefix/lib/python3/dist-packages "$python" -c 'import tessel; tessel.workload.generate(tiles=2, allocations=10)'
  done
  local pkg_config=(env PKG_CONFIG_PATH="$(dirname "$(find "$install" -name tessel.pc)")" pkg-config)
  # shellcheck disable=SC2046 # pkg-config prints separate flags
  g++ -o build/consumer/pkg_config_consumer examples/consumer/main.cpp \
    $("${pkg_config[@]}" --cflags --libs tessel) -Wl,-rpath,"$("${pkg_config[@]}" --variable=libdir tessel)"
  ./build/consumer/pkg_config_consumer >/dev/null
  echo "package checks: ok"
}

# Runs one fuzzer for $2 seconds on a copy of its seed corpus; a failing
# input is kept in build/fuzz/artifacts/ and fails the run.
fuzz_one() {
  local fuzzer=$1 seconds=$2
  local name=${fuzzer##*/fuzz_}
  local corpus=build/fuzz/corpus/$name log=build/fuzz/$name.log
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix=build/fuzz/artifacts/"$name"- "$corpus" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzzer $name failed; see $log and build/fuzz/artifacts/"
    return 1
  fi
  echo "fuzzed $name for ${seconds}s: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') inputs"
}

# Runs every fuzzer of preset $2 (default fuzz, which builds nothing else;
# asan builds them beside the tests) for $1 seconds, one per core at a time.
fuzz() {
  local seconds=$1 preset=${2:-fuzz}
  build "$preset" --target fuzzers
  mkdir -p build/fuzz/artifacts
  export -f fuzz_one
  find "build/$preset/fuzz" -maxdepth 1 -type f -name 'fuzz_*' ! -name 'fuzz_replay_*' | sort |
    xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$@"' _ {} "$seconds"
}

# CPU seconds (user + system) of every finished child process of this script.
cpu_seconds() {
  local stat
  read -r -a stat </proc/$$/stat
  echo $(((stat[15] + stat[16]) / $(getconf CLK_TCK)))
}

# Prints how long the step named $1 took since the last call, as wall time
# and as CPU time of the processes it ran, which depends much less than wall
# time on what else the machine is running.
stage_started=$SECONDS
stage_cpu=0
stage_done() {
  local cpu
  cpu=$(cpu_seconds)
  echo "== $1 done in $((SECONDS - stage_started)) s, $((cpu - stage_cpu)) CPU-s (total $SECONDS s)"
  stage_started=$SECONDS
  stage_cpu=$cpu
}

# Runs clang-tidy over every library and tool source, one process per core,
# with the flags of the dev build; any finding fails the command.
lint() {
  configure dev
  local database=build/dev/compile_commands.json sources=() missing=() patterns=()
  mapfile -t sources < <(git ls-files ':(glob)tessel-*/src/**/*.cpp')
  # run-clang-tidy only lints files the compilation database knows.
  for source in "${sources[@]}"; do
    grep -qF "\"$PWD/$source\"" "$database" || missing+=("$source")
  done
  if ((${#missing[@]})); then
    echo "not in $database, so not linted: ${missing[*]}" >&2
    exit 1
  fi
  # Its file arguments are regular expressions over absolute paths: anchor
  # each to exactly one file.
  for source in "${sources[@]}"; do
    local path=$PWD/$source
    patterns+=("^${path//./\\.}\$")
  done
  echo "linting ${#sources[@]} sources on $(nproc) cores"
  run-clang-tidy-14 -quiet -j "$(nproc)" -p build/dev "${patterns[@]}"
}

command=${1:-run}
case "$command" in
  run)
    setup
    build dev
    ./build/dev/tessel-runtime/tessel_selfcheck "${@:2}"
    ;;
  test)
    setup
    if [[ ${2:-} == --quick ]]; then
      build dev
      stage_done "dev build"
      ctest --preset dev
      stage_done "dev tests"
      exit 0
    fi
    [[ $# -eq 1 ]] || { echo "usage: ./dev.sh test [--quick]" >&2; exit 2; }
    # Every CTest test (unit tests, checks, corpus replays, tool, browser and
    # benchmark smoke tests) under clang with ASan and UBSan.
    build asan
    stage_done "asan build"
    ctest --preset asan
    stage_done "asan tests"
    build tsan --target tessel_concurrency_test
    ctest --preset tsan
    stage_done "tsan build and tests"
    fuzz "${TESSEL_FUZZ_SECONDS:-5}" asan
    stage_done "fuzzing"
    # GCC's warnings as errors: the package preset, built with -Werror.
    build package
    stage_done "package build"
    # The Python package's tests, on the module of the package build.
    PYTHONPATH=build/package/python "$python" -m pytest -q -p no:cacheprovider python/tests
    stage_done "python tests"
    package_checks
    stage_done "package checks"
    ;;
  install)
    [[ $# -eq 2 ]] || { echo "usage: ./dev.sh install PREFIX" >&2; exit 2; }
    setup
    build package
    cmake --install build/package --prefix "$2" --component library
    cmake --install build/package --prefix "$2" --component tool
    cmake --install build/package --prefix "$2" --component python
    echo "to import tessel in Python: export PYTHONPATH=$(realpath "$2")/lib/python3/dist-packages\${PYTHONPATH:+:\$PYTHONPATH}"
    ;;
  package)
    setup
    package
    ;;
  build)
    setup
    build "${2:-dev}"
    ;;
  fuzz)
    setup
    fuzz "${2:-30}"
    ;;
  coverage)
    setup gcovr
    build coverage
    find build/coverage -name '*.gcda' -delete
    ctest --preset coverage >/dev/null
    gcovr --root . --object-directory build/coverage \
      --filter 'tessel-[a-z]+/(src|include)/' \
      --exclude-unreachable-branches --exclude-throw-branches --gcov-ignore-parse-errors \
      --exclude-directories 'build/coverage/CMakeFiles' \
      --print-summary --txt build/coverage/coverage.txt --html-details build/coverage/coverage.html
    echo "per-file report: build/coverage/coverage.txt, build/coverage/coverage.html"
    ;;
  lint)
    setup clang-tidy-14
    lint
    ;;
  bench)
    setup
    build release --target tessel_bench tessel_python tessel_memory_pages
    ./build/release/bench/tessel_bench "${@:2}"
    PYTHONPATH=build/release/python "$python" python/bench/bench.py
    "$python" bench/board_page_bench.py build/release/tessel-inspect/tessel_memory_pages build/release/bench/board-page
    ;;
  *)
    sed -n '2,23p' "$0" >&2
    exit 2
    ;;
esac
