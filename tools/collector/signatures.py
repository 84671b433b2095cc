"""Crash signatures for the collector: each saved dump is read by an
inspector (dump_inspector --json, given with --symbolize), and dumps are
grouped by the "signature" it reports, with a count and the times the
signature was first and last seen. The groups live in STORE/signatures.txt,
one tab-separated line each: count, first seen, last seen, signature
(newest first), and are served as text at GET /signatures.
"""

import json
import os
import shlex
import subprocess
import threading
import time

# Far more than reading a dump takes; only a hung inspector reaches it.
SYMBOLIZE_TIMEOUT_SECONDS = 60
FILE_NAME = "signatures.txt"


def one_line(text):
    return text.replace("\t", " ").replace("\r", " ").replace("\n", " ")


class SignatureGroups:
    def __init__(self, store, command):
        self.path = os.path.join(store, FILE_NAME)
        self.command = shlex.split(command)
        self.lock = threading.Lock()
        self.groups = {}  # signature -> [count, first, last]
        self.load()

    def load(self):
        """Groups a previous run left, so counts go on across restarts."""
        try:
            with open(self.path, encoding="utf-8") as source:
                for line in source:
                    parts = line.rstrip("\n").split("\t", 3)
                    if len(parts) == 4 and parts[0].isdigit():
                        self.groups[parts[3]] = [int(parts[0]), parts[1], parts[2]]
        except FileNotFoundError:
            pass

    def signature_of(self, dump_path):
        """The inspector's signature for the dump, or a reason why none."""
        try:
            run = subprocess.run(self.command + ["--json", os.path.abspath(dump_path)],
                                 stdin=subprocess.DEVNULL, capture_output=True,
                                 timeout=SYMBOLIZE_TIMEOUT_SECONDS)
        except (OSError, subprocess.TimeoutExpired) as error:
            return None, "the inspector did not run: %s" % error
        try:
            signature = json.loads(run.stdout.decode("utf-8", "replace")).get("signature")
        except ValueError:
            return None, "the inspector exited %d without JSON" % run.returncode
        if not signature:
            return None, "the dump names no crash"
        return one_line(signature), None

    def add(self, dump_path):
        """Groups the dump; returns (signature, count) or (None, why)."""
        signature, why = self.signature_of(dump_path)
        if signature is None:
            return None, why
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        with self.lock:
            group = self.groups.setdefault(signature, [0, now, now])
            group[0] += 1
            group[2] = now
            count = group[0]
            self.write()
        return signature, count

    def table(self):
        with self.lock:
            rows = sorted(self.groups.items(), key=lambda item: item[1][2], reverse=True)
        return "".join("%d\t%s\t%s\t%s\n" % (g[0], g[1], g[2], s) for s, g in rows)

    def write(self):
        rows = sorted(self.groups.items(), key=lambda item: item[1][2], reverse=True)
        with open(self.path + ".tmp", "w", encoding="utf-8", newline="\n") as out:
            for signature, (count, first, last) in rows:
                out.write("%d\t%s\t%s\t%s\n" % (count, first, last, signature))
        os.replace(self.path + ".tmp", self.path)
