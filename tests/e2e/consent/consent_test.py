#!/usr/bin/env python3
"""consent_test: the consent window as a person uses it. A crash host
crashes with crash_reporter (consent=ask) as its bug reporter on the X
display of the consent fixture (consent_display.sh); xdotool finds the
window and clicks its buttons, and the collection service of the upload
fixture shows what arrived.

  consent_test.py CASE --bin BIN --display-dir DIR --service-dir DIR
                  [--screenshot PNG]

CASE: send (Send: the dump arrives), decline (Don't send: nothing arrives,
the dump is kept, marked declined), remember (Send with "remember my
choice": the next crash sends without a window). Exit 0 when the case
holds, 1 when it does not, 2 for bad arguments.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

PRODUCT = "ConsentApp"
TITLE = PRODUCT + ": send a crash report?"
WINDOW_WAIT_S = 60
OUTCOME_WAIT_S = 60
# Where the window's controls are, from its bottom-right and left edges, in
# pixels (the reporter's layout: 12 px margins, 96 x 28 buttons 10 px apart,
# the check box 10 px above them).
SEND_FROM_RIGHT = 12 + 96 + 10 + 48
DONT_SEND_FROM_RIGHT = 12 + 48
BUTTONS_FROM_BOTTOM = 12 + 14
REMEMBER_FROM_LEFT = 40
REMEMBER_FROM_BOTTOM = 12 + 28 + 10 + 11


class Failure(Exception):
    pass


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Case:
    def __init__(self, options):
        self.options = options
        with open(os.path.join(options.display_dir, "display")) as display:
            self.display = display.read().strip()
        with open(os.path.join(options.service_dir, "port")) as port:
            self.port = int(port.read().strip())
        self.bucket = "consent_%s_%d_%d" % (options.case, os.getpid(), int(time.time()))
        self.work = tempfile.mkdtemp(prefix="consent-", dir=options.display_dir)
        self.dumps = os.path.join(self.work, "dumps")
        os.makedirs(self.dumps)
        self.env = dict(os.environ, DISPLAY=self.display,
                        WINEPREFIX=os.path.join(options.display_dir, "prefix"),
                        WINEDEBUG="-all")

    def run(self, *command, timeout=30, check=True, capture=True):
        # A Windows child keeps its parent's Unix output open: what starts the
        # reporter must not be read to its end.
        done = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout)
        if check and done.returncode != 0:
            raise Failure("%s exited with %d" % (" ".join(command), done.returncode))
        return done.stdout.decode("utf-8", "replace") if capture else ""

    def crash(self):
        """A host crashes with crash_reporter asking before it sends."""
        url = "http://127.0.0.1:%d/api/minidump?bucket=%s" % (self.port, self.bucket)
        para = "url=%s product=%s consent=ask keep-uploaded=1 user=tester" % (url, PRODUCT)
        bin_dir = self.options.bin
        self.run("wine", os.path.join(bin_dir, "crash_host.exe"), "--pid", "4711", "--vid",
                 "1.0", "--cmd", wine_path(os.path.join(bin_dir, "crash_reporter.exe")),
                 "--para", para, "--dmpdir", wine_path(self.dumps), "--crash", "av-main",
                 timeout=60, check=False, capture=False)

    def window(self, wait_s=WINDOW_WAIT_S):
        """The consent window's X id, or None when none shows within wait_s."""
        deadline = time.monotonic() + wait_s
        while time.monotonic() < deadline:
            found = self.run("xdotool", "search", "--onlyvisible", "--name", TITLE,
                             check=False).split()
            if found:
                return found[-1]
            time.sleep(0.2)
        return None

    def geometry(self, window):
        values = {}
        for line in self.run("xdotool", "getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["WIDTH"], values["HEIGHT"]

    def click(self, window, x, y):
        # The pointer first, then the press, as a hand does: Wine takes a
        # press that comes with the move as one on the old place.
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y))
        time.sleep(0.3)
        self.run("xdotool", "click", "1")
        time.sleep(0.3)

    def screenshot(self, window):
        if self.options.screenshot:
            self.run("import", "-window", window, self.options.screenshot)

    def log(self):
        try:
            with open(os.path.join(self.dumps, "crash_reporter.log"), encoding="utf-8",
                      errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, count=1):
        deadline = time.monotonic() + OUTCOME_WAIT_S
        while time.monotonic() < deadline:
            if self.log().count(text) >= count:
                return
            time.sleep(0.2)
        raise Failure("the reporter's log never said %r %d times:\n%s" % (text, count, self.log()))

    def requests(self):
        folder = os.path.join(self.options.service_dir, "store", self.bucket)
        if not os.path.isdir(folder):
            return []
        found = []
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".txt"):
                continue
            values = {}
            with open(os.path.join(folder, name), encoding="utf-8") as record:
                for line in record:
                    key, _, value = line.rstrip("\n").partition("=")
                    values.setdefault(key, urllib.parse.unquote(value))
            found.append(values)
        return found

    def dumps_with(self, suffix):
        return [name for name in os.listdir(self.dumps) if name.endswith(suffix)]

    def press(self, window, button, remember=False):
        width, height = self.geometry(window)
        if remember:
            self.click(window, REMEMBER_FROM_LEFT, height - REMEMBER_FROM_BOTTOM)
        from_right = SEND_FROM_RIGHT if button == "send" else DONT_SEND_FROM_RIGHT
        self.click(window, width - from_right, height - BUTTONS_FROM_BOTTOM)


def expect(condition, what):
    if not condition:
        raise Failure(what)


def case_send(case):
    case.crash()
    window = case.window()
    expect(window, "no consent window appeared")
    case.screenshot(window)
    case.press(window, "send")
    case.wait_for_log("accepted ")
    requests = case.requests()
    expect(len(requests) == 1, "%d requests arrived, not 1" % len(requests))
    expect(requests[0].get("field.product") == PRODUCT, "the product field: %r" % requests[0])
    expect(int(requests[0].get("file.size", "0")) > 0, "no dump in the request")
    expect("sending" in case.log() and "the user said Send" in case.log(), case.log())
    expect(case.window(1) is None, "the window is still there")


def case_decline(case):
    case.crash()
    window = case.window()
    expect(window, "no consent window appeared")
    case.press(window, "dont-send")
    case.wait_for_log("declined ")
    # Nothing arrives, now or from a later flush.
    expect(case.requests() == [], "a request arrived: %r" % case.requests())
    expect(len(case.dumps_with(".dmp")) == 1, "the dump was not kept")
    expect(len(case.dumps_with(".dmp.declined")) == 1, "the dump is not marked declined")
    url = "url=http://127.0.0.1:%d/api/minidump?bucket=%s" % (case.port, case.bucket)
    case.run("wine", os.path.join(case.options.bin, "crash_reporter.exe"), "--flush",
             wine_path(case.dumps), url, "product=" + PRODUCT, timeout=60, check=False,
             capture=False)
    expect(case.requests() == [], "a flush sent the declined dump")


def case_remember(case):
    case.crash()
    window = case.window()
    expect(window, "no consent window appeared")
    case.press(window, "send", remember=True)
    case.wait_for_log("accepted ")
    case.wait_for_log("remembered for %s: send" % PRODUCT)
    with open(os.path.join(case.dumps, "crash_reporter.consent"), encoding="utf-8") as choices:
        expect(choices.read() == PRODUCT + "=send\n", "the remembered choice is not kept")
    # The next crash is sent without a window.
    case.crash()
    case.wait_for_log("accepted ", count=2)
    expect(len(case.requests()) == 2, "%d requests arrived, not 2" % len(case.requests()))
    expect(case.log().count("asking whether to send") == 1, "asked twice:\n" + case.log())
    expect("the choice remembered for " + PRODUCT in case.log(), case.log())


CASES = {"send": case_send, "decline": case_decline, "remember": case_remember}


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--display-dir", required=True, help="the consent fixture's folder")
    parser.add_argument("--service-dir", required=True, help="the upload fixture's folder")
    parser.add_argument("--screenshot", help="save a PNG of the window here")
    try:
        options = parser.parse_args()
    except SystemExit as exit:
        return 0 if exit.code == 0 else 2
    case = Case(options)
    try:
        CASES[options.case](case)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("consent_test %s: FAILED: %s" % (options.case, failure))
        return 1
    shutil.rmtree(case.work, ignore_errors=True)
    print("consent_test %s: passed" % options.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
