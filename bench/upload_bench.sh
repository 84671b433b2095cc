#!/usr/bin/env bash
# The upload benchmark (scripts/bench runs it): one generated dump sent to
# the collection service on 127.0.0.1 (tools/collector/collector.py
# --receive-only) by crash_reporter.exe and by curl -F, in turn, RUNS times
# each. Prints the medians, the reporter's peak working set, and as its
# last line "upload_vs_curl=R": the reporter's throughput over curl's.
#   upload_bench.sh BIN_DIR WORK_DIR [RUNS] [SIZE_MB]
# Needs WINEPREFIX set to a primed prefix; installs curl when it is missing.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "upload_bench: unknown option $1" >&2; exit 2 ;;
esac
bin=${1:?the bin directory of a build}
work=${2:?a work directory}
runs=${3:-5}
size_mb=${4:-200}
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v curl >/dev/null 2>&1; then
  echo "upload_bench: installing curl" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq curl </dev/null >/dev/null
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

dir=$work/upload
rm -rf "$dir"
mkdir -p "$dir/dumps" "$dir/store"
dump=$dir/dumps/bench.dmp
# A whole dump (crash_reporter sends nothing else): a header and one stream
# of random bytes, which nothing on the way can make smaller.
python3 - "$dump" "$size_mb" <<'PY'
import os, struct, sys
size = int(sys.argv[2]) * 1048576
with open(sys.argv[1], "wb") as dump:
    dump.write(struct.pack("<4sIIIIIQ", b"MDMP", 0xA793, 1, 32, 0, 0, 0))
    dump.write(struct.pack("<III", 0x47670099, size - 44, 44))
    dump.write(os.urandom(size - 44))
PY

python3 "$root/tools/collector/collector.py" --port 0 --port-file "$dir/port" \
  --store "$dir/store" --receive-only --quiet --lifetime 1800 </dev/null >/dev/null 2>&1 &
collector=$!
trap 'kill "$collector" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
[ -s "$dir/port" ] || { echo "upload_bench: the collection service did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$dir/port")/bench"

: >"$dir/reporter.txt"
: >"$dir/curl.txt"
for run in $(seq 1 "$runs"); do
  rm -f "$dump".* "$dir/dumps/crash_reporter.log"
  stats=$(timeout 300 wine "$bin/crash_reporter.exe" --stats pid=1 version=bench \
    "dmpfile=$(windows_path "$dump")" "url=$url" keep-uploaded=1 </dev/null 2>/dev/null |
    tr -d '\r' | grep '^stats:' || true)
  if ! grep -q "accepted" "$dir/dumps/crash_reporter.log" 2>/dev/null; then
    echo "upload_bench: crash_reporter's run $run was not accepted:" >&2
    cat "$dir/dumps/crash_reporter.log" >&2 || true
    exit 1
  fi
  echo "$stats" | sed 's/^stats: //' >>"$dir/reporter.txt"
  curl -sS -o /dev/null -w '%{time_total} %{size_upload} %{http_code}\n' \
    -F "upload_file_minidump=@$dump;type=application/octet-stream" -F product=bench \
    -F version=bench -F pid=1 "$url" >>"$dir/curl.txt"
done
if grep -qv ' 200$' "$dir/curl.txt"; then
  echo "upload_bench: curl's uploads were not all accepted" >&2
  exit 1
fi

field() { tr ' ' '\n' <"$dir/reporter.txt" | sed -n "s/^$1=//p"; }
mib=$((1024 * 1024))
reporter_bytes=$(field body_bytes | head -1)
reporter_s=$(field seconds | median)
curl_s=$(awk '{ print $1 }' "$dir/curl.txt" | median)
curl_bytes=$(awk '{ print $2 }' "$dir/curl.txt" | head -1)
peak_start=$(field peak_working_set_start | median)
peak_sent=$(field peak_working_set_sent | sort -g | tail -1)
peak_exit=$(field peak_working_set | sort -g | tail -1)

awk -v rb="$reporter_bytes" -v rs="$reporter_s" -v cb="$curl_bytes" -v cs="$curl_s" \
    -v ps="$peak_start" -v pm="$peak_sent" -v pe="$peak_exit" -v runs="$runs" \
    -v size="$size_mb" -v mib="$mib" 'BEGIN {
  rt = rb / mib / rs; ct = cb / mib / cs
  printf "\nupload of a %d MiB dump to the collection service on 127.0.0.1 (receive-only),\n", size
  printf "medians of %d runs each, taken in turn:\n\n", runs
  printf "  %-32s %12s %10s %10s\n", "sender", "body MiB", "seconds", "MiB/s"
  printf "  %-32s %12.1f %10.3f %10.1f\n", "crash_reporter (WinHTTP, Wine)", rb / mib, rs, rt
  printf "  %-32s %12.1f %10.3f %10.1f\n", "curl -F (native)", cb / mib, cs, ct
  printf "  %-32s %34.2f\n", "throughput ratio reporter / curl", rt / ct
  printf "\n  crash_reporter peak working set (MiB, largest of the runs):\n"
  printf "    at its start (WinHTTP loaded)       %6.1f\n", ps / mib
  printf "    once the whole body was sent        %6.1f\n", pm / mib
  printf "    at its exit                          %6.1f\n", pe / mib
  printf "upload_vs_curl=%.2f\n", rt / ct
}'
