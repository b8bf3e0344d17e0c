#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan and UBSan) and runs each for
# FUZZ_SECONDS from the seed corpus in fuzz/seeds, merging what adds coverage into a corpus
# folder outside the repository (FUZZ_CORPUS_DIR, default build/fuzz-corpus). Crashes are kept
# in FUZZ_ARTIFACT_DIR (default build/fuzz-artifacts). One line of figures per target, and a
# non-zero status when any target found a crash.
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-6}
build=${FUZZ_BUILD_DIR:-build/fuzz}
corpus=${FUZZ_CORPUS_DIR:-$root/build/fuzz-corpus}
artifacts=${FUZZ_ARTIFACT_DIR:-$root/build/fuzz-artifacts}
only=${FUZZ_TARGETS:-}

targets=(app_DeviceList player_Demuxer player_Parsers player_Decode protocol_Assembler protocol_Answers
         lvsim_DeviceInput app_ViewerDevices app_ViewerIni lvbridge_Config
         lvbridge_StatusRequest lvbridge_Request devclient_SessionAnswers)
[[ -n "$only" ]] && read -r -a targets <<<"$only"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_FUZZ=ON \
  -DLV_SANITIZE=address,undefined -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/lv_fuzz_}" >/dev/null || exit 1

dict_for() {
  case "$1" in
    app_ViewerDevices) echo fuzz/dict/app_ViewerDevices.dict ;;
    app_ViewerIni) echo fuzz/dict/app_ViewerIni.dict ;;
    devclient_SessionAnswers) echo fuzz/dict/devclient_SessionAnswers.dict ;;
    lvbridge_Config) echo fuzz/dict/lvbridge_Config.dict ;;
    lvbridge_StatusRequest) echo fuzz/dict/lvbridge_StatusRequest.dict ;;
    lvbridge_Request) echo fuzz/dict/lvbridge_Request.dict ;;
    app_*) echo fuzz/dict/app_DeviceList.dict ;;
    player_*) echo fuzz/dict/player.dict ;;
    *) echo fuzz/dict/protocol.dict ;;
  esac
}
# The device list reader takes files up to 1 MiB: inputs reach that limit and one byte past it.
max_len_for() {
  case "$1" in
    app_DeviceList) echo 1048577 ;;
    app_ViewerDevices | lvbridge_Config) echo 1048577 ;;
    app_ViewerIni) echo 262145 ;;
    lvbridge_StatusRequest) echo 16384 ;;
    lvbridge_Request) echo 90000 ;;
    player_*) echo 262144 ;;
    *) echo 65536 ;;
  esac
}

# The device list target is offered long inputs at once (not grown slowly from the seeds' size),
# so that its size and depth limits are reached within a short run.
extra_for() {
  case "$1" in
    app_DeviceList | app_ViewerDevices) echo -len_control=0 ;;
  esac
}

count() { find "$1" -type f 2>/dev/null | wc -l; }

mkdir -p "$artifacts"
status=0
printf '%-20s %8s %12s %10s %8s %8s %8s %s\n' target seconds execs exec/s cov ft corpus result
for t in "${targets[@]}"; do
  bin=$(find "$build" -type f -name "lv_fuzz_$t" -perm -u+x | head -1)
  if [[ -z "$bin" ]]; then
    echo "$t: not built" >&2
    status=1
    continue
  fi
  mkdir -p "$corpus/$t"
  before=$(count "$corpus/$t")
  log="$artifacts/$t.log"
  # New inputs go into the first folder (the corpus outside the repository); the seeds are read.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$bin" "$corpus/$t" "fuzz/seeds/$t" -dict="$(dict_for "$t")" -max_len="$(max_len_for "$t")" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" $(extra_for "$t") >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  after=$(count "$corpus/$t")
  result=ok
  if [[ $rc -ne 0 ]]; then
    result="FOUND (see $log; input $(ls -t "$artifacts/$t-"* 2>/dev/null | grep -v '\.log$' | head -1))"
    status=1
  fi
  printf '%-20s %8s %12s %10s %8s %8s %8s %s\n' "$t" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$before->$after" "$result"
done
exit $status
