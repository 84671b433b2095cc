#!/usr/bin/env bash
# The upload benchmark (scripts/bench runs it): dumps sent to the collection
# service on 127.0.0.1 (tools/collector/collector.py --receive-only) by
# crash_reporter.exe plain (gzip=0) and gzip-compressed (its default), and
# by curl, plain (-F) and with the same form gzip-compressed on the way
# (gzip -1 | curl), in turn, RUNS times each. Two dumps: SIZE_MB of random
# bytes, which nothing makes smaller, and the minidump of a real crash of
# crash_host.exe. Prints the medians of time and bytes on the wire, the
# reporter's peak working set, and as its last line "upload_vs_curl=R": the
# plain reporter's throughput over curl -F's on the random dump.
#   upload_bench.sh BIN_DIR WORK_DIR [RUNS] [SIZE_MB]
# Needs WINEPREFIX set to a primed prefix; installs curl when it is missing.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
now() { date +%s.%N; }

dir=$work/upload
rm -rf "$dir"
mkdir -p "$dir/dumps" "$dir/store" "$dir/crash"
random_dump=$dir/dumps/random.dmp
# A whole dump (crash_reporter sends nothing else) of random bytes, which
# nothing on the way can make smaller: a header and one stream of them.
python3 - "$random_dump" "$size_mb" <<'PY'
import os, struct, sys
size = int(sys.argv[2]) * 1048576
with open(sys.argv[1], "wb") as dump:
    dump.write(struct.pack("<4sIIIIIQ", b"MDMP", 0xA793, 1, 32, 0, 0, 0))
    dump.write(struct.pack("<III", 0x47670099, size - 44, 44))
    dump.write(os.urandom(size - 44))
PY
# A real crash's minidump, as the module writes it.
timeout 60 wine "$bin/crash_host.exe" --crash av-main --cmd '' \
  --dmpdir "$(windows_path "$dir/crash")" </dev/null >/dev/null 2>&1 || true
crash_dump=$dir/dumps/crash.dmp
found=$(find "$dir/crash" -name '*.dmp' | head -1)
[ -n "$found" ] || { echo "upload_bench: crash_host wrote no dump" >&2; exit 1; }
mv "$found" "$crash_dump"

python3 "$root/tools/collector/collector.py" --port 0 --port-file "$dir/port" \
  --store "$dir/store" --receive-only --quiet --lifetime 1800 </dev/null >/dev/null 2>&1 &
collector=$!
trap 'kill "$collector" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
[ -s "$dir/port" ] || { echo "upload_bench: the collection service did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$dir/port")/bench"

# reporter DUMP GZIP: one upload by crash_reporter; appends its stats line.
# Both dumps share a folder and the random one alone is over the default
# 100 MB: max-mb keeps retention from removing the other one.
reporter() {
  local dump=$1 gzip=$2 out=$dir/reporter-$(basename "$1" .dmp)-gzip$2.txt stats
  rm -f "$dump".* "$dir/dumps/crash_reporter.log" "$dir/dumps/crash_reporter.uploads"
  stats=$(timeout 300 wine "$bin/crash_reporter.exe" --stats pid=1 version=bench \
    "dmpfile=$(windows_path "$dump")" "url=$url" keep-uploaded=1 max-mb=4096 "gzip=$gzip" \
    </dev/null 2>/dev/null |
    tr -d '\r' | grep '^stats:' || true)
  if ! grep -q "accepted" "$dir/dumps/crash_reporter.log" 2>/dev/null; then
    echo "upload_bench: crash_reporter's upload of $dump (gzip=$gzip) was not accepted:" >&2
    cat "$dir/dumps/crash_reporter.log" >&2 || true
    exit 1
  fi
  echo "$stats" | sed 's/^stats: //' >>"$out"
}

# curl_plain DUMP / curl_gzip DUMP: "seconds bytes status" lines.
curl_plain() {
  curl -sS -o /dev/null -w '%{time_total} %{size_upload} %{http_code}\n' \
    -F "upload_file_minidump=@$1;type=application/octet-stream" -F product=bench \
    -F version=bench -F pid=1 "$url" >>"$dir/curl-$(basename "$1" .dmp)-plain.txt"
}
curl_gzip() {
  local boundary=bench-boundary-5f1c2a9e started ended answer
  started=$(now)
  answer=$({ printf -- '--%s\r\nContent-Disposition: form-data; name="product"\r\n\r\nbench\r\n' "$boundary"
             printf -- '--%s\r\nContent-Disposition: form-data; name="upload_file_minidump"; filename="%s"\r\nContent-Type: application/octet-stream\r\n\r\n' "$boundary" "$(basename "$1")"
             cat "$1"
             printf -- '\r\n--%s--\r\n' "$boundary"; } | gzip -1 -c |
    curl -sS -o /dev/null -w '%{size_upload} %{http_code}' --data-binary @- \
      -H "Content-Type: multipart/form-data; boundary=$boundary" \
      -H 'Content-Encoding: gzip' "$url")
  ended=$(now)
  echo "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }') $answer" \
    >>"$dir/curl-$(basename "$1" .dmp)-gzip.txt"
}

for run in $(seq 1 "$runs"); do
  for dump in "$random_dump" "$crash_dump"; do
    reporter "$dump" 0
    reporter "$dump" 1
    curl_plain "$dump"
    curl_gzip "$dump"
  done
done
if cat "$dir"/curl-*.txt | grep -qv ' 200$'; then
  echo "upload_bench: curl's uploads were not all accepted" >&2
  exit 1
fi

field() { tr ' ' '\n' <"$1" | sed -n "s/^$2=//p"; }
mib=$((1024 * 1024))
row() {  # LABEL SECONDS BYTES
  awk -v l="$1" -v s="$2" -v b="$3" -v mib="$mib" \
    'BEGIN { printf "  %-36s %12.2f %10.3f %10.1f\n", l, b / mib, s, b / mib / s }'
}
printf "\nuploads to the collection service on 127.0.0.1 (receive-only), medians of %d runs\n" "$runs"
printf "each, taken in turn (bytes on the wire; MiB/s of them):\n"
for name in random crash; do
  dump=$dir/dumps/$name.dmp
  printf "\n  %s dump, %d bytes\n" "$( [ $name = random ] && echo "random ($size_mb MiB)" || echo "a real crash's")" \
    "$(stat -c %s "$dump")"
  printf "  %-36s %12s %10s %10s\n" "sender" "MiB sent" "seconds" "MiB/s"
  for gzip in 0 1; do
    f=$dir/reporter-$name-gzip$gzip.txt
    row "crash_reporter gzip=$gzip (WinHTTP, Wine)" "$(field "$f" seconds | median)" \
      "$(field "$f" body_bytes | head -1)"
  done
  f=$dir/curl-$name-plain.txt
  row "curl -F (native)" "$(awk '{ print $1 }' "$f" | median)" "$(awk '{ print $2 }' "$f" | head -1)"
  f=$dir/curl-$name-gzip.txt
  row "gzip -1 | curl (native)" "$(awk '{ print $1 }' "$f" | median)" "$(awk '{ print $2 }' "$f" | head -1)"
done

f=$dir/reporter-random-gzip0.txt
reporter_bytes=$(field "$f" body_bytes | head -1)
reporter_s=$(field "$f" seconds | median)
curl_s=$(awk '{ print $1 }' "$dir/curl-random-plain.txt" | median)
curl_bytes=$(awk '{ print $2 }' "$dir/curl-random-plain.txt" | head -1)
peak_start=$(cat "$dir"/reporter-*.txt | tr ' ' '\n' | sed -n 's/^peak_working_set_start=//p' | median)
peak_sent=$(cat "$dir"/reporter-*.txt | tr ' ' '\n' | sed -n 's/^peak_working_set_sent=//p' | sort -g | tail -1)
peak_exit=$(cat "$dir"/reporter-*.txt | tr ' ' '\n' | sed -n 's/^peak_working_set=//p' | sort -g | tail -1)
awk -v rb="$reporter_bytes" -v rs="$reporter_s" -v cb="$curl_bytes" -v cs="$curl_s" \
    -v ps="$peak_start" -v pm="$peak_sent" -v pe="$peak_exit" -v mib="$mib" 'BEGIN {
  rt = rb / mib / rs; ct = cb / mib / cs
  printf "\n  throughput ratio, plain reporter / curl -F, random dump: %.2f\n", rt / ct
  printf "\n  crash_reporter peak working set (MiB, largest of the runs):\n"
  printf "    at its start (WinHTTP loaded)       %6.1f\n", ps / mib
  printf "    once the whole body was sent        %6.1f\n", pm / mib
  printf "    at its exit                          %6.1f\n", pe / mib
  printf "upload_vs_curl=%.2f\n", rt / ct
}'
