#!/usr/bin/env bash
# install_and_build_example.sh BUILD_DIR EXAMPLE_DIR [BUILD_TYPE]
#
# Consumes the package the way a host project does: installs the build into
# a fresh prefix, builds examples/host against it with the toolchain file
# installed with it, asking for version 1.0, and runs the examples under
# Wine (WINEPREFIX from the environment). Each crashing run must leave one
# dump that the installed inspector reads; the C++ host must need no runtime
# DLLs beside it.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 BUILD_DIR EXAMPLE_DIR [BUILD_TYPE]" >&2; exit 2; }
build=$1 example=$2 build_type=${3:-RelWithDebInfo}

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
package=lib/cmake/crash_module
for installed in bin/crash_module.dll lib/libcrash_module.dll.a include/crash_module.h \
    $package/crash_moduleConfig.cmake $package/crash_moduleConfigVersion.cmake \
    $package/toolchain-i686-mingw.cmake bin/crash_server.exe bin/dump_inspector.exe \
    bin/crash_reporter.exe; do
  [ -f "$prefix/$installed" ] || fail "the prefix lacks $installed"
done
toolchain=$prefix/$package/toolchain-i686-mingw.cmake

# The version file answers: 1.0 is found, 2.0 is not. The package names
# each installed tool as a target.
mkdir -p "$work/versions"
cat >"$work/versions/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(versions LANGUAGES NONE)
find_package(crash_module ${WANTED} REQUIRED)
message(STATUS "found crash_module ${crash_module_VERSION}")
foreach(tool crash_server dump_inspector crash_reporter)
  if(NOT TARGET crash_module::${tool})
    message(FATAL_ERROR "the package has no target crash_module::${tool}")
  endif()
  get_target_property(location crash_module::${tool} LOCATION)
  message(STATUS "crash_module::${tool} is ${location}")
endforeach()
CMAKE
cmake -S "$work/versions" -B "$work/versions/1" -DWANTED=1.0 -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/versions/1.log" 2>&1 || { cat "$work/versions/1.log" >&2; fail "find_package(crash_module 1.0)"; }
grep -q "found crash_module 1.0.0" "$work/versions/1.log" || fail "the package does not say version 1.0.0"
for tool in crash_server dump_inspector crash_reporter; do
  grep -q "crash_module::$tool is $prefix/bin/$tool.exe" "$work/versions/1.log" ||
    fail "crash_module::$tool does not name the installed $tool.exe"
done
if cmake -S "$work/versions" -B "$work/versions/2" -DWANTED=2.0 -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/versions/2.log" 2>&1; then
  fail "find_package(crash_module 2.0) accepted version 1.0.0"
fi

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
# expect_one_dump DIR CODE WHAT: DIR holds one dump, whose account by the
# installed inspector names exception CODE; its name goes to $dump_name.
expect_one_dump() {
  local written=("$1"/4711_1.0.0_*.dmp)
  [ ${#written[@]} -eq 1 ] || fail "expected one dump in $1, found ${#written[@]}"
  run_wine "$prefix/bin/dump_inspector.exe" "$(windows_path "${written[0]}")" >"$work/inspect.raw" &&
    tr -d "\r" <"$work/inspect.raw" >"$work/inspect.txt" ||
    fail "the installed dump_inspector could not read ${written[0]}"
  grep -qi "$2" "$work/inspect.txt" || {
    cat "$work/inspect.txt" >&2
    fail "the inspector's account names no $3 ($2)"
  }
  dump_name=$(basename "${written[0]}")
}
expect_one_dump "$dumps" c0000005 "access violation"
grep -q "^  user = ada@example.org$" "$work/inspect.txt" && grep -q "^  document = C:.docs.plan.txt$" "$work/inspect.txt" ||
  fail "the C host's dump lacks its annotations"
grep -qi "^  .*example_host.log$" "$work/inspect.txt" || fail "the C host's dump lacks its attachment"
av_dump=$dump_name

# The C++ host: only Windows' own DLLs and the module, no C++ runtime DLLs.
imports=$(i686-w64-mingw32-objdump -p "$work/build/example_cpp_host.exe" | sed -n 's/^\tDLL Name: //p')
if grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$imports"; then
  fail "example_cpp_host needs runtime DLLs: $(tr '\n' ' ' <<<"$imports")"
fi
cpp_dumps=$work/cpp-dumps
status=0
run_wine "$work/build/example_cpp_host.exe" "$(windows_path "$cpp_dumps")" || status=$?
[ "$status" -eq 0 ] || fail "example_cpp_host exited with $status"
[ ! -e "$cpp_dumps" ] || fail "a run of example_cpp_host without a crash left $cpp_dumps"
# An uncaught exception ends in abort(), whose exit code is 3 with the module as without it.
status=0
run_wine "$work/build/example_cpp_host.exe" "$(windows_path "$cpp_dumps")" --crash 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "the C++ host's uncaught exception exited with $status, not abort()'s 3"
expect_one_dump "$cpp_dumps" 40000015 "abort"
grep -q "^  exception_type = std::runtime_error$" "$work/inspect.txt" &&
  grep -q "^  exception_what = a worker's error that nobody catches$" "$work/inspect.txt" ||
  fail "the C++ host's terminate handler left no exception_type and exception_what"
echo "installed package: built and ran the three examples; the crashes left $av_dump and $dump_name"
