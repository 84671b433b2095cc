#!/usr/bin/env python3
"""signature_groups: the collector, given an inspector with --symbolize,
groups the dumps it receives by crash signature: two dumps of one crash and
one of another give two groups, counted 2 and 1, with first and last seen.

usage: signature_groups.py BIN_DIR WORK_DIR COLLECTOR

Exits 0 when the groups are right, 1 when not, 2 on bad arguments.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request
import uuid

HOST = "symbol_host_dwarf4.exe"
STEP_TIMEOUT = 60


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def crash(bin_dir, work, name, kind):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    subprocess.run(["wine", os.path.join(bin_dir, HOST), "--dmpdir", windows_path(folder),
                    "--crash", kind], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
    dumps = [n for n in os.listdir(folder) if n.endswith(".dmp")]
    if len(dumps) != 1:
        raise SystemExit("signature_groups: %s gave %d dumps" % (kind, len(dumps)))
    return os.path.join(folder, dumps[0])


def post(port, dump):
    boundary = uuid.uuid4().hex
    with open(dump, "rb") as source:
        data = source.read()
    body = (("--%s\r\nContent-Disposition: form-data; name=\"prod\"\r\n\r\ntest\r\n"
             "--%s\r\nContent-Disposition: form-data; name=\"upload_file_minidump\"; "
             "filename=\"%s\"\r\nContent-Type: application/octet-stream\r\n\r\n")
            % (boundary, boundary, os.path.basename(dump))).encode() + data + \
        ("\r\n--%s--\r\n" % boundary).encode()
    request = urllib.request.Request("http://127.0.0.1:%d/upload" % port, data=body,
                                     headers={"Content-Type":
                                              "multipart/form-data; boundary=" + boundary})
    with urllib.request.urlopen(request, timeout=STEP_TIMEOUT) as answer:
        return answer.status


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    bin_dir, work, collector = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dumps = [crash(bin_dir, work, "a", "inlined"), crash(bin_dir, work, "b", "lambda"),
             crash(bin_dir, work, "c", "inlined")]
    inspector = "wine " + os.path.join(bin_dir, "dump_inspector.exe")
    expected = []
    for dump in dumps:
        run = subprocess.run(inspector.split() + ["--json", dump], capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
        expected.append(json.loads(run.stdout)["signature"])

    port_file = os.path.join(work, "port")
    service = subprocess.Popen([sys.executable, collector, "--store", os.path.join(work, "store"),
                                "--port-file", port_file, "--quiet", "--lifetime", "240",
                                "--symbolize", inspector], stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        port = int(open(port_file).read())
        statuses = [post(port, dump) for dump in dumps]
        with urllib.request.urlopen("http://127.0.0.1:%d/signatures" % port,
                                    timeout=STEP_TIMEOUT) as answer:
            table = answer.read().decode("utf-8")
    finally:
        service.terminate()
        service.wait(timeout=30)
    rows = [line.split("\t") for line in table.splitlines()]
    counts = {row[3]: int(row[0]) for row in rows}
    print("statuses %s\n%s" % (statuses, table), end="")
    failures = []
    if statuses != [200, 200, 200]:
        failures.append("not every dump was taken")
    if expected[0] != expected[2] or expected[0] == expected[1]:
        failures.append("the inspector's signatures do not tell the crashes apart: %s" % expected)
    if counts != {expected[0]: 2, expected[1]: 1}:
        failures.append("groups %s, expected %s twice and %s once"
                        % (counts, expected[0], expected[1]))
    if any(len(row) != 4 or row[1] > row[2] for row in rows):
        failures.append("first and last seen missing or out of order")
    if not os.path.exists(os.path.join(work, "store", "signatures.txt")):
        failures.append("no signatures.txt in the store")
    for failure in failures:
        print("signature_groups: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
