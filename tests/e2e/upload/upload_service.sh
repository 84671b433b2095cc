#!/usr/bin/env bash
# Starts or stops the collection service that the upload tests send to
# (tools/collector/collector.py), as the CTest fixture around them:
#   upload_service.sh start DIR COLLECTOR   listen on a free port of 127.0.0.1,
#                                           DIR/port names it, DIR/store holds
#                                           what arrived
#   upload_service.sh stop DIR
set -euo pipefail
usage() { echo "usage: upload_service.sh start DIR COLLECTOR | stop DIR"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  start|stop) ;;
  *) usage >&2; exit 2 ;;
esac
action=$1
dir=${2:?a service directory}

source "$(cd "$(dirname "$0")/../../support" && pwd)/pid_file.sh"
stop_service() { stop_pid_file "$dir/pid"; }

if [ "$action" = stop ]; then
  stop_service
  echo "upload service stopped"
  exit 0
fi

collector=${3:?the collector script}
command -v python3 >/dev/null || { echo "upload_service: python3 is missing" >&2; exit 1; }
# A run cut off before its cleanup left one behind.
stop_service
rm -rf "$dir"
mkdir -p "$dir/store"
# Its own session, output to files and no standard input: CTest waits for
# every holder of the test's pipes. It stops by itself after an hour at most.
setsid python3 "$collector" --port 0 --port-file "$dir/port" --store "$dir/store" \
  --log "$dir/collector.log" --hang-seconds 30 --lifetime 3600 --quiet \
  </dev/null >"$dir/collector.out" 2>&1 &
echo $! >"$dir/pid"
for _ in $(seq 1 100); do
  if [ -s "$dir/port" ]; then
    echo "upload service listening on 127.0.0.1:$(cat "$dir/port")"
    exit 0
  fi
  kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
  sleep 0.1
done
cat "$dir/collector.out" >&2
echo "upload_service: the collector did not start" >&2
exit 1
