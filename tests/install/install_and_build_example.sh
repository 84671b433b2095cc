#!/usr/bin/env bash
# install_and_build_example.sh BUILD_DIR EXAMPLE_DIR TOOLCHAIN_FILE BUILD_TYPE
#
# Consumes the package the way a host project does: installs the build into
# a fresh prefix, builds examples/host against it with the same toolchain,
# and runs both examples under Wine (WINEPREFIX from the environment). The
# crashing run must leave one dump that the installed inspector reads.
set -euo pipefail
build=$1 example=$2 toolchain=$3 build_type=${4:-RelWithDebInfo}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Wine sees the Unix root as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# Bounded, without a terminal or standard input, like every test process.
run_wine() { timeout 60 wine "$@" </dev/null; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install"
}
for installed in bin/crash_module.dll lib/libcrash_module.dll.a include/crash_module.h \
    lib/cmake/crash_module/crash_moduleConfig.cmake bin/crash_server.exe \
    bin/dump_inspector.exe bin/crash_reporter.exe; do
  [ -f "$prefix/$installed" ] || fail "the prefix lacks $installed"
done

cmake -S "$example" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$build_type" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  fail "configuring the example against the installed package"
}
cmake --build "$work/build" >"$work/build.log" 2>&1 || {
  cat "$work/build.log" >&2
  fail "building the example"
}
[ -f "$work/build/crash_module.dll" ] || fail "the example's build did not place crash_module.dll"

dumps=$work/dumps
status=0
run_wine "$work/build/example_host.exe" "$(windows_path "$dumps")" || status=$?
[ "$status" -eq 0 ] || fail "example_host exited with $status"
status=0
run_wine "$work/build/example_host_loading.exe" "$(windows_path "$dumps")" || status=$?
[ "$status" -eq 0 ] || fail "example_host_loading exited with $status"
[ ! -e "$dumps" ] || fail "a run without a crash left $dumps"

# The low byte of 0xC0000005 is what a Unix parent sees.
status=0
run_wine "$work/build/example_host.exe" "$(windows_path "$dumps")" --crash || status=$?
[ "$status" -eq 5 ] || fail "the crashing example exited with $status, not the access violation's code"
shopt -s nullglob
written=("$dumps"/4711_1.0.0_*.dmp)
[ ${#written[@]} -eq 1 ] || fail "expected one dump in $dumps, found ${#written[@]}"
run_wine "$prefix/bin/dump_inspector.exe" "$(windows_path "${written[0]}")" >"$work/inspect.txt" ||
  fail "the installed dump_inspector could not read ${written[0]}"
grep -qi "c0000005" "$work/inspect.txt" || {
  cat "$work/inspect.txt" >&2
  fail "the inspector's account names no access violation"
}
echo "installed package: built and ran both examples; the crash left $(basename "${written[0]}")"
