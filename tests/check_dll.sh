#!/usr/bin/env bash
# The DLL a host copies: it imports only DLLs every Windows has and exports the
# two entry points by plain name at ordinals 1 and 2.
set -euo pipefail
dll=$1
dump=$(i686-w64-mingw32-objdump -p "$dll")
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
for dll_name in $imports; do
  case "$dll_name" in
    KERNEL32.dll|msvcrt.dll|ADVAPI32.dll) ;;
    *) echo "imports a DLL a host would have to ship: $dll_name (all: $imports)"; exit 1 ;;
  esac
done
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
printf '%s\n' "$exports" | grep -Eq '\[\s*0\]\s+InitCrashModule$' || { echo "no InitCrashModule: $exports"; exit 1; }
printf '%s\n' "$exports" | grep -Eq '\[\s*1\]\s+UnInitCrashModule$' || { echo "no UnInitCrashModule: $exports"; exit 1; }
printf '%s\n' "$exports" | grep -Eq '\[\s*2\]\s+SetCrashAnnotation$' || { echo "no SetCrashAnnotation @3: $exports"; exit 1; }
printf '%s\n' "$exports" | grep -Eq '\[\s*3\]\s+AddCrashAttachment$' || { echo "no AddCrashAttachment @4: $exports"; exit 1; }
base=$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base\s*//p')
[ "$base" = "1" ] || { echo "ordinal base $base"; exit 1; }
echo "imports: $imports; exports InitCrashModule @1, UnInitCrashModule @2, SetCrashAnnotation @3, AddCrashAttachment @4"
