#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan in build/fuzz
# and runs each from its seed corpus for the given number of seconds, all at
# once. Exits non-zero when a target crashes, reports or breaks an invariant;
# the input that did it is kept in build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build/fuzz
targets=(fuzz_deserialize_result fuzz_connection_details fuzz_connect_response fuzz_server fuzz_record_writers)

scripts/install-deps.sh --fuzz
# The library's own objects get libFuzzer's coverage instrumentation too.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DQELHALVEX_SANITIZER=address,undefined \
    -DQELHALVEX_WARNINGS_AS_ERRORS=ON \
    -DQELHALVEX_BUILD_FUZZ=ON \
    -DQELHALVEX_BUILD_TESTS=OFF -DQELHALVEX_BUILD_TOOLS=OFF -DQELHALVEX_BUILD_BENCH=OFF \
    -DQELHALVEX_INSTALL=OFF -DBUILD_SHARED_LIBS=OFF
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts" "$build/logs"
pids=()
for target in "${targets[@]}"; do
    # New inputs go to a corpus folder of the build; the seeds stay as they are.
    mkdir -p "$build/corpus/$target"
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -dict=fuzz/qelhalvex.dict -artifact_prefix="$build/artifacts/$target-" \
        "$build/corpus/$target" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log")
        echo "fuzz.sh: $target: ok, ${runs:-?} executions"
    else
        status=1
        echo "fuzz.sh: $target: FAILED (log: $build/logs/$target.log)" >&2
        tail -n 40 "$build/logs/$target.log" >&2
    fi
done
exit $status
