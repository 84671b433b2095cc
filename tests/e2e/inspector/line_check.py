#!/usr/bin/env python3
"""line_check: every frame the inspector shows in a host's own code is at the
function, file and line that i686-w64-mingw32-addr2line -f -i gives for the
same address, inlined calls included.

usage: line_check.py BIN_DIR WORK_DIR HOST:KIND...

Each HOST (an .exe in BIN_DIR) is crashed under Wine with --crash KIND, its
dump read with dump_inspector --json, and each frame in HOST's module looked
up with addr2line: the faulting frame at its address, every caller at its
return address minus one (the call). The inlined calls at an address must be
addr2line's chain there, innermost first. Frames addr2line knows nothing of
(the runtime's parts built without debug information) are not counted.

Prints one line per crash and a total "N of M frames right"; exits 0 when
all are, 1 when any is not or a crash gave no dump, 2 on bad arguments.
"""

import json
import os
import re
import struct
import subprocess
import sys

ADDR2LINE = "i686-w64-mingw32-addr2line"
CXXFILT = "i686-w64-mingw32-c++filt"
STEP_TIMEOUT = 60


def windows_path(path):
    # Wine shows the Unix root as drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def image_base(exe):
    with open(exe, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 24 + 28)[0]


def demangle(name):
    # The MinGW demangler expects the image's extra leading underscore.
    name = re.sub(r"@[0-9]+$", "", name)
    out = subprocess.run([CXXFILT, "_" + name], capture_output=True, text=True,
                         timeout=STEP_TIMEOUT)
    return out.stdout.strip()


def without_parameters(name):
    """"a::f(int) const" -> "a::f": the last balanced parameter list off."""
    name = re.sub(r"\s+const$", "", name)
    if not name.endswith(")"):
        return name
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[i], 0)
        if depth == 0:
            return name[:i]
    return name


def same_function(mine, theirs):
    """addr2line names a function by its linkage name when it has one (the
    image's leading underscore taken off, so "ZN..."), else by its plain name
    (again without one leading underscore)."""
    if mine is None:
        return False
    if re.match(r"^_?Z", theirs):
        return mine == demangle(theirs if theirs.startswith("_Z") else "_" + theirs)
    names = (mine, without_parameters(mine))
    return any(m == t or m.endswith("::" + t) for m in names for t in (theirs, "_" + theirs))


def addr2line(exe, addresses):
    """{address: [(function, file, line)]}, innermost first; [] where unknown."""
    out = subprocess.run([ADDR2LINE, "-f", "-i", "-a", "-e", exe] + [hex(a) for a in addresses],
                         capture_output=True, text=True, timeout=STEP_TIMEOUT).stdout.splitlines()
    chains, current, i = {}, None, 0
    while i < len(out):
        if out[i].startswith("0x"):
            current = int(out[i], 16)
            chains[current] = []
            i += 1
            continue
        function, place = out[i], out[i + 1].split(" (discriminator")[0]
        i += 2
        path, _, line = place.rpartition(":")
        if path != "??" and line.isdigit():
            chains[current].append((function, path, int(line)))
    return chains


def walked_frames(frames):
    """The inspector's frames grouped by walked frame: [inlined..., outer]."""
    groups, pending = [], []
    for frame in frames:
        pending.append(frame)
        if not frame["inline"]:
            groups.append(pending)
            pending = []
    return groups


def check_crash(bin_dir, work, host, kind, env):
    dump_dir = os.path.join(work, host + "-" + kind)
    os.makedirs(dump_dir, exist_ok=True)
    for name in os.listdir(dump_dir):
        os.remove(os.path.join(dump_dir, name))
    exe = os.path.join(bin_dir, host)
    subprocess.run(["wine", exe, "--dmpdir", windows_path(dump_dir), "--crash", kind, "--no-cmd"]
                   if host.startswith("sample_host") else
                   ["wine", exe, "--dmpdir", windows_path(dump_dir), "--crash", kind],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=env, timeout=STEP_TIMEOUT)
    dumps = [n for n in os.listdir(dump_dir) if n.endswith(".dmp")]
    if len(dumps) != 1:
        print(f"{host} {kind}: {len(dumps)} dumps instead of one")
        return 0, 1
    run = subprocess.run(["wine", os.path.join(bin_dir, "dump_inspector.exe"), "--json",
                          windows_path(os.path.join(dump_dir, dumps[0]))],
                         stdin=subprocess.DEVNULL, capture_output=True, env=env,
                         timeout=STEP_TIMEOUT)
    account = json.loads(run.stdout.decode("utf-8", "replace"))
    base = next(m["base"] for m in account["modules"] if m["path"].endswith("\\" + host))
    linked_base = image_base(exe)
    groups = walked_frames(account["threads"][0]["frames"])
    lookups = []
    for index, group in enumerate(groups):
        outer = group[-1]
        if outer["module"] != host:
            continue
        # The first frame is at the fault; every later one at a return address.
        address = outer["address"] - base + linked_base - (0 if index == 0 else 1)
        lookups.append((address, group))
    chains = addr2line(exe, [a for a, _ in lookups])
    right = checked = 0
    for address, group in lookups:
        expected = chains.get(address, [])
        if not expected:
            continue
        for i, (function, path, line) in enumerate(expected):
            checked += 1
            frame = group[i] if i < len(group) else None
            ok = (frame is not None and frame["file"] == path and frame["line"] == line and
                  same_function(frame["function"], function) and
                  frame["inline"] == (i + 1 < len(expected)))
            if ok:
                right += 1
            else:
                print(f"  {host} {kind} {address:#x} frame {i}: addr2line {function} {path}:{line};"
                      f" inspector {json.dumps(frame)}")
        if len(group) > len(expected):
            checked += len(group) - len(expected)
            print(f"  {host} {kind} {address:#x}: {len(group) - len(expected)} frames more than"
                  f" addr2line's {len(expected)}")
    print(f"{host} {kind}: {right} of {checked} frames right")
    return right, checked


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(sys.argv) < 4 or any(":" not in c for c in sys.argv[3:]):
        sys.stderr.write(__doc__)
        return 2
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, WINEDEBUG="-all")
    right = checked = 0
    failed = False
    for case in sys.argv[3:]:
        host, kind = case.split(":", 1)
        r, c = check_crash(bin_dir, work, host, kind, env)
        right, checked = right + r, checked + c
        failed = failed or r != c or c == 0
    print(f"line check: {right} of {checked} frames right")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
