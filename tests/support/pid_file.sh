# Sourced by the test fixtures' scripts. stop_pid_file FILE ends the process
# whose id FILE holds: asked first, killed after 5 s, FILE then removed. No
# FILE, nothing to do.
stop_pid_file() {
  [ -f "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$1"
}
