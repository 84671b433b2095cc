#!/usr/bin/env bash
# small_disk.sh start|stop DIR: the full-disk tests' file system, a 4 MiB
# tmpfs mounted on DIR (as root). Where mounting is not allowed, DIR holds
# not-mounted.txt saying why, and the tests skip with that message.
set -u
case "${1:-}" in
  -h|--help)
    echo "usage: small_disk.sh start|stop DIR"
    echo "Mounts (start) or unmounts (stop) a 4 MiB tmpfs on DIR for the full-disk tests."
    echo "Exit codes: 0 done (or, where mounting is not allowed, DIR/not-mounted.txt says why);"
    echo "2 bad arguments."
    exit 0 ;;
  start|stop) ;;
  *) echo "small_disk: usage: small_disk.sh start|stop DIR" >&2; exit 2 ;;
esac
dir=${2:?small_disk: no DIR}
if [ "$1" = stop ]; then
  if mountpoint -q "$dir"; then umount "$dir" || umount -l "$dir"; fi
  exit 0
fi
if mountpoint -q "$dir"; then umount "$dir" || umount -l "$dir"; fi
rm -rf "$dir"
mkdir -p "$dir"
if [ "$(id -u)" != 0 ]; then
  echo "not running as root: no small file system can be mounted" >"$dir/not-mounted.txt"
  exit 0
fi
if ! error=$(mount -t tmpfs -o size=4m,mode=0777 tmpfs "$dir" 2>&1); then
  echo "mounting a tmpfs is not allowed here: $error" >"$dir/not-mounted.txt"
  exit 0
fi
touch "$dir/mounted.txt"
