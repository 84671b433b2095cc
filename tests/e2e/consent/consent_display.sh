#!/usr/bin/env bash
# Starts or stops what the consent window tests need, as the CTest fixture
# around them: an X display of its own (Xvfb on a free display number) and
# a Wine prefix whose server and desktop were started on it, so that the
# reporter's window appears there.
#   consent_display.sh start DIR   DIR/display names the display, DIR/prefix
#                                  is the prefix
#   consent_display.sh stop DIR
# Installs xvfb, xdotool and imagemagick when they are missing (Debian 12,
# as root).
set -euo pipefail
usage() { echo "usage: consent_display.sh start DIR | stop DIR"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  start|stop) ;;
  *) usage >&2; exit 2 ;;
esac
action=$1
dir=${2:?a directory}
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/support/pid_file.sh"

stop_display() {
  if [ -d "$dir/prefix" ]; then
    WINEPREFIX="$dir/prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  stop_pid_file "$dir/xvfb.pid"
}

if [ "$action" = stop ]; then
  stop_display
  echo "consent display stopped"
  exit 0
fi

need=()
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
command -v xdotool >/dev/null 2>&1 || need+=(xdotool)
command -v import >/dev/null 2>&1 || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
  echo "consent_display: installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi

# A run cut off before its cleanup left one behind.
stop_display
rm -rf "$dir"
mkdir -p "$dir"
# Xvfb picks a free display number itself and writes it to the pipe.
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp </dev/null \
  >"$dir/xvfb.log" 2>&1 3>"$dir/display.raw" &
echo $! >"$dir/xvfb.pid"
for _ in $(seq 1 100); do
  [ -s "$dir/display.raw" ] && break
  kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$dir/display.raw" ]; then
  cat "$dir/xvfb.log" >&2
  echo "consent_display: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(tr -dc 0-9 <"$dir/display.raw")"
echo "$DISPLAY" >"$dir/display"

source "$root/scripts/wine-env"
wine_prime "$dir/prefix"
echo "consent display $DISPLAY with its Wine prefix in $dir/prefix"
