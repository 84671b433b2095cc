#!/usr/bin/env bash
# The inspector benchmark (scripts/bench runs it): the dump of a release
# build's crash (symbol_host_dwarf4 --crash lambda: thirteen frames, five of
# them inlined calls) read RUNS times each, in turn, by dump_inspector
# (text and --json, the whole process under Wine) and by lldb-14's "bt"
# (the whole process, native), on the same dump and binaries. Prints the
# medians and as its last line
# "inspector_vs_lldb=R inspector_json_vs_lldb=J": the inspector's time over
# lldb's.
#   inspector_bench.sh BIN_DIR WORK_DIR [RUNS]
# Needs WINEPREFIX set to a primed prefix; installs lldb-14 when missing.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "inspector_bench: unknown option $1" >&2; exit 2 ;;
esac
bin=${1:?the bin directory of a build}
work=${2:?a work directory}
runs=${3:-9}

if ! command -v lldb-14 >/dev/null 2>&1; then
  echo "inspector_bench: installing lldb-14" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lldb-14 </dev/null >/dev/null
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Seconds the command took, its output thrown away.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" </dev/null >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}

dir=$work/inspector
rm -rf "$dir"
mkdir -p "$dir/dumps"
host=$bin/symbol_host_dwarf4.exe
WINEDEBUG=-all timeout 60 wine "$host" --dmpdir "$(windows_path "$dir/dumps")" --crash lambda \
  </dev/null >/dev/null 2>&1 || true
dump=$(ls "$dir"/dumps/*.dmp 2>/dev/null | head -1)
[ -n "$dump" ] || { echo "inspector_bench: the host wrote no dump" >&2; exit 1; }
inspector=$bin/dump_inspector.exe
# Both must read the stack before their times mean anything.
WINEDEBUG=-all wine "$inspector" "$(windows_path "$dump")" </dev/null >"$dir/inspector.txt" 2>&1 || true
lldb-14 -b -o "target create $host --core $dump" -o bt -o quit </dev/null >"$dir/lldb.txt" 2>&1 || true
grep -q "RunTask" "$dir/inspector.txt" || { echo "inspector_bench: the inspector named no frame" >&2; exit 1; }
grep -q "RunTask" "$dir/lldb.txt" || { echo "inspector_bench: lldb named no frame" >&2; exit 1; }

: >"$dir/times.txt"
for _ in $(seq 1 "$runs"); do
  text=$(WINEDEBUG=-all seconds wine "$inspector" "$(windows_path "$dump")")
  json=$(WINEDEBUG=-all seconds wine "$inspector" --json "$(windows_path "$dump")")
  lldb=$(seconds lldb-14 -b -o "target create $host --core $dump" -o bt -o quit)
  echo "$text $json $lldb" >>"$dir/times.txt"
done
text_s=$(awk '{ print $1 }' "$dir/times.txt" | median)
json_s=$(awk '{ print $2 }' "$dir/times.txt" | median)
lldb_s=$(awk '{ print $3 }' "$dir/times.txt" | median)
awk -v t="$text_s" -v j="$json_s" -v l="$lldb_s" -v runs="$runs" 'BEGIN {
  printf "\nreading the dump of a release build'\''s crash (13 frames, 5 inlined), whole process,\n"
  printf "medians of %d runs each, taken in turn:\n\n", runs
  printf "  %-40s %10s\n", "reader", "seconds"
  printf "  %-40s %10.3f\n", "dump_inspector (Wine)", t
  printf "  %-40s %10.3f\n", "dump_inspector --json (Wine)", j
  printf "  %-40s %10.3f\n", "lldb-14 bt (native)", l
  printf "  %-40s %10.2f\n", "ratio inspector / lldb", t / l
  printf "  %-40s %10.2f\n", "ratio inspector --json / lldb", j / l
  printf "inspector_vs_lldb=%.2f inspector_json_vs_lldb=%.2f\n", t / l, j / l
}'
