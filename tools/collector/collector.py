#!/usr/bin/env python3
"""collector: a small crash-collection service on 127.0.0.1, for trying
crash_reporter on one machine (scripts/demo --upload, the upload tests,
scripts/bench).

It takes what crash-collection services take for a minidump: an HTTP POST
of multipart/form-data with the dump as the file part upload_file_minidump,
text parts beside it (the annotations among them) and other file parts (the
attachments), the body plain or gzip-compressed (Content-Encoding: gzip).
Each body is spooled to disk as it arrives, uncompressed, parsed with
Python's own MIME parser, the dump and the attachments saved, and the
request recorded in STORE/BUCKET/NNNN.txt ("key=value" lines; '%', CR and LF
in a value written as %25, %0D, %0A). A 2xx answer carries a new crash id as
its body. One line per request goes to standard output and to --log, with
every text field and attachment.

The query of the upload address steers it, per request:
  bucket=NAME    the folder of STORE the request is recorded in (default:
                 "default"), so that tests running at once keep apart
  answer=PLAN    how to answer the requests of that bucket in turn: steps
                 separated by commas, each a status code (200, 400, 500...)
                 or "hang" (take the connection, never answer), or
                 "trickle-head" / "trickle-body" (read the request, then send
                 the answer's headers, or its body, a byte at a time, 5 a
                 second), or "forge" (a 400 whose text holds a line break
                 and a forged log line), each for one request or, with
                 "xN", for N; the
                 last step goes on for ever. A 3xx answer names
                 /moved-here on this service as its Location.
                 Example: answer=500x2,200. Default: 200.

With --symbolize INSPECTOR (a command, for example "wine dump_inspector.exe"),
each saved dump is read with INSPECTOR --json DUMP and grouped by its crash
signature: count, first and last seen per signature in STORE/signatures.txt
and at GET /signatures (see signatures.py).

Control, for tests (GET):
  /control/spare            reserve a port on which nothing listens yet
                            (connections are refused); answers its number
  /control/spare/PORT/up    start serving on that reserved port too
"""

import argparse
import email.message
import email.parser
import email.policy
import gzip
import hashlib
import zlib
import http.server
import os
import re
import signal
import socket
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

from signatures import SignatureGroups

DUMP_FIELD = "upload_file_minidump"
CHUNK_BYTES = 1 << 20
# A compressed body may not grow past this when it is uncompressed.
MAX_PLAIN_BYTES = 1 << 31
BUCKET_PATTERN = re.compile(r"^[A-Za-z0-9._-]{1,120}$")
STEP_PATTERN = re.compile(
    r"^(hang|trickle-head|trickle-body|forge|[1-5][0-9][0-9])(?:x([1-9][0-9]*))?$")
# What "forge" refuses with: a line break and what would pass for a log line.
FORGED_ANSWER = "refused\r\n2026-01-01 00:00:00.000Z [1] accepted forged.dmp: id 1\n"
TRICKLE_BYTE_SECONDS = 0.2


def escape(text):
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def parse_plan(text):
    """[(answer, count)], or None when the plan is not valid."""
    steps = []
    for piece in text.split(","):
        match = STEP_PATTERN.match(piece)
        if not match:
            return None
        answer = match.group(1)
        steps.append((answer if not answer[0].isdigit() else int(answer),
                      int(match.group(2)) if match.group(2) else 1))
    return steps


def plan_step(steps, ordinal):
    """The answer for the request numbered `ordinal` (from 0)."""
    for answer, count in steps:
        if ordinal < count:
            return answer
        ordinal -= count
    return steps[-1][0]


class Collector:
    """What every handler thread shares: the store, the counters, the log."""

    def __init__(self, store, log_path, receive_only, hang_seconds, quiet):
        self.store = store
        self.log_path = log_path
        self.receive_only = receive_only
        self.hang_seconds = hang_seconds
        self.quiet = quiet
        self.lock = threading.Lock()
        self.ordinals = {}
        self.sequence = {}
        self.spares = {}
        self.servers = []
        self.signatures = None  # SignatureGroups with --symbolize

    def next_request(self, bucket, plan_text):
        with self.lock:
            key = (bucket, plan_text)
            ordinal = self.ordinals.get(key, 0)
            self.ordinals[key] = ordinal + 1
            number = self.sequence.get(bucket, 0) + 1
            self.sequence[bucket] = number
            return ordinal, number

    def log(self, line):
        stamped = time.strftime("%H:%M:%S") + " collector: " + line
        with self.lock:
            if not self.quiet:
                print(stamped, flush=True)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as log:
                    log.write(stamped + "\n")

    def record(self, bucket, number, lines):
        folder = os.path.join(self.store, bucket)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%04d.txt" % number)
        # Written aside and moved into place: a reader never sees half.
        with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as out:
            for key, value in lines:
                out.write("%s=%s\n" % (key, escape(str(value))))
        os.replace(path + ".tmp", path)

    def reserve_spare(self):
        spare = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        spare.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Bound but not listening: the port is ours, and connections to it
        # are refused, as with a service that is down.
        spare.bind(("127.0.0.1", 0))
        port = spare.getsockname()[1]
        with self.lock:
            self.spares[port] = spare
        return port

    def open_spare(self, port):
        with self.lock:
            spare = self.spares.pop(port, None)
        if spare is None:
            return False
        server = make_server(self, None, spare)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "collector/1.0"

    def log_message(self, format, *args):
        pass  # one line of our own per request instead

    def answer(self, status, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        if 300 <= status < 400:
            host, port = self.server.server_address[:2]
            self.send_header("Location", "http://%s:%d/moved-here" % (host, port))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        collector = self.server.collector
        path = urllib.parse.urlsplit(self.path).path
        if path == "/health":
            return self.answer(200, "ok\n")
        if path == "/signatures" and collector.signatures is not None:
            return self.answer(200, collector.signatures.table())
        if path == "/control/spare":
            return self.answer(200, "%d\n" % collector.reserve_spare())
        match = re.match(r"^/control/spare/([0-9]+)/up$", path)
        if match and collector.open_spare(int(match.group(1))):
            return self.answer(200, "up\n")
        return self.answer(404, "no such page\n")

    def do_POST(self):
        collector = self.server.collector
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        bucket = query.get("bucket", ["default"])[0]
        plan_text = query.get("answer", ["200"])[0]
        steps = parse_plan(plan_text)
        if not BUCKET_PATTERN.match(bucket) or steps is None:
            return self.answer(400, "bad bucket or answer in the query\n")
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            return self.answer(411, "a Content-Length is needed\n")
        ordinal, number = collector.next_request(bucket, plan_text)
        step = plan_step(steps, ordinal)
        lines = [("answer", step), ("path", url.path), ("length", length)]

        if step == "hang":
            collector.record(bucket, number, lines)
            collector.log("request %s/%04d: hanging (answer=%s)" % (bucket, number, plan_text))
            time.sleep(collector.hang_seconds)
            self.close_connection = True
            return None

        started = time.monotonic()
        with tempfile.TemporaryFile(dir=collector.store) as spool:
            received = self.spool_body(spool, length)
            seconds = time.monotonic() - started
            lines += [("received", received), ("seconds", "%.3f" % seconds)]
            if received != length:
                collector.record(bucket, number, lines + [("error", "body cut short")])
                collector.log("request %s/%04d: body cut short (%d of %d bytes)"
                              % (bucket, number, received, length))
                self.close_connection = True
                return None
            if step == "forge":
                collector.record(bucket, number, lines)
                return self.answer(400, FORGED_ANSWER)
            if isinstance(step, str):
                collector.record(bucket, number, lines)
                collector.log("request %s/%04d: %s (answer=%s)"
                              % (bucket, number, step, plan_text))
                self.trickle(step == "trickle-head", collector.hang_seconds)
                return None
            encoding = self.headers.get("Content-Encoding", "identity").strip().lower()
            lines.append(("encoding", encoding))
            plain_spool, error = self.decode_body(spool, encoding, collector.store)
            with plain_spool:
                if error:
                    fields, dump, attachments = {}, None, []
                elif collector.receive_only:
                    fields, dump, attachments, error = {}, None, [], self.check_closing(plain_spool)
                else:
                    fields, dump, attachments, error = self.parse_form(plain_spool)
                plain_spool.seek(0, os.SEEK_END)
                lines.append(("plain_length", plain_spool.tell()))
        if error:
            collector.record(bucket, number, lines + [("error", error)])
            collector.log("request %s/%04d: refused: %s" % (bucket, number, error))
            return self.answer(400, error + "\n")

        crash_id = uuid.uuid4().hex if 200 <= step < 300 else ""
        lines.append(("id", crash_id))
        for name, values in fields.items():
            for value in values:
                lines.append(("field." + name, value))
        summary = ""
        if dump is not None:
            saved = "%04d.dmp" % number
            if crash_id:
                folder = os.path.join(collector.store, bucket)
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, saved), "wb") as out:
                    out.write(dump["bytes"])
            lines += [("file.name", dump["name"]), ("file.type", dump["type"]),
                      ("file.size", len(dump["bytes"])),
                      ("file.sha256", hashlib.sha256(dump["bytes"]).hexdigest()),
                      ("file.saved", saved if crash_id else "")]
            summary = " dump %s, %d bytes" % (dump["name"], len(dump["bytes"]))
            if crash_id and collector.signatures is not None:
                signature, detail = collector.signatures.add(os.path.join(folder, saved))
                if signature is None:
                    lines.append(("signature.error", detail))
                    summary += "; no signature: " + detail
                else:
                    lines += [("signature", signature), ("signature.count", detail)]
                    summary += "; signature %s (%d seen)" % (signature, detail)
        for index, attachment in enumerate(attachments):
            saved = "%04d.attachment%d" % (number, index)
            if crash_id:
                with open(os.path.join(collector.store, bucket, saved), "wb") as out:
                    out.write(attachment["bytes"])
            prefix = "attachment.%d." % index
            lines += [(prefix + "field", attachment["field"]), (prefix + "name", attachment["name"]),
                      (prefix + "size", len(attachment["bytes"])),
                      (prefix + "sha256", hashlib.sha256(attachment["bytes"]).hexdigest()),
                      (prefix + "saved", saved if crash_id else "")]
            summary += ", attachment %s (%d bytes)" % (attachment["name"], len(attachment["bytes"]))
        collector.record(bucket, number, lines)
        shown = " ".join("%s=%s" % (name, escape(values[-1])) for name, values in fields.items())
        collector.log("request %s/%04d: answer %d%s%s%s; %d bytes in %.3f s"
                      % (bucket, number, step, " id " + crash_id if crash_id else "",
                         " " + shown if shown else "", summary, length, seconds)
                      + ("" if encoding == "identity" else " (%s)" % encoding))
        if crash_id:
            return self.answer(step, crash_id + "\n")
        return self.answer(step, "scripted answer %d\n" % step)

    def trickle(self, headers_too, seconds):
        """An answer a byte at a time: its headers, or only its body."""
        body = b"trickled id " + b"x" * 100000
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n" % len(body)
        slow = head + b"X-Trickle: " + b"y" * 100000 + b"\r\n\r\n" if headers_too else body
        self.close_connection = True
        ends = time.monotonic() + seconds
        try:
            if not headers_too:
                self.wfile.write(head + b"\r\n")
                self.wfile.flush()
            for byte in slow:
                if time.monotonic() >= ends:
                    return
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(TRICKLE_BYTE_SECONDS)
        except OSError:
            pass  # the reporter gave up and closed

    def spool_body(self, spool, length):
        received = 0
        while received < length:
            chunk = self.rfile.read(min(CHUNK_BYTES, length - received))
            if not chunk:
                break
            spool.write(chunk)
            received += len(chunk)
        return received

    def decode_body(self, spool, encoding, folder):
        """(a file of the plain body, error or None); the caller closes it."""
        spool.seek(0)
        if encoding == "identity":
            return spool, None
        plain = tempfile.TemporaryFile(dir=folder)
        if encoding != "gzip":
            return plain, "Content-Encoding %s is not taken (gzip or none)" % encoding
        try:
            with gzip.GzipFile(fileobj=spool, mode="rb") as unpacked:
                total = 0
                while True:
                    chunk = unpacked.read(CHUNK_BYTES)
                    if not chunk:
                        break
                    total += len(chunk)
                    if total > MAX_PLAIN_BYTES:
                        return plain, "the gzip body grows past %d bytes" % MAX_PLAIN_BYTES
                    plain.write(chunk)
        except (OSError, EOFError, zlib.error) as failure:
            return plain, "not a whole gzip body: %s" % failure
        return plain, None

    def check_closing(self, spool):
        """--receive-only: the body must end with the closing boundary."""
        boundary = self.boundary()
        if boundary is None:
            return "not multipart/form-data"
        closing = ("\r\n--%s--\r\n" % boundary).encode("ascii")
        spool.seek(0, os.SEEK_END)
        if spool.tell() < len(closing):
            return "no closing boundary"
        spool.seek(-len(closing), os.SEEK_END)
        return None if spool.read() == closing else "no closing boundary"

    def boundary(self):
        content_type = self.headers.get("Content-Type", "")
        message = email.message.EmailMessage()
        message["Content-Type"] = content_type
        if message.get_content_type() != "multipart/form-data":
            return None
        return message.get_param("boundary")

    def parse_form(self, spool):
        """(fields by name, the dump part or None, attachments, error or None)."""
        if self.boundary() is None:
            return {}, None, [], "not multipart/form-data"
        spool.seek(0)
        head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n"
                % self.headers.get("Content-Type")).encode("latin-1")
        parser = email.parser.BytesParser(policy=email.policy.HTTP)
        message = parser.parsebytes(head + spool.read())
        if not message.is_multipart():
            return {}, None, [], "not a multipart body"
        fields, dump, attachments = {}, None, []
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            if name is None:
                return {}, None, [], "a part without a name"
            payload = part.get_payload(decode=True) or b""
            if name == DUMP_FIELD:
                if dump is not None:
                    return {}, None, [], "two dumps"
                dump = {"name": part.get_filename() or "", "type": part.get_content_type(),
                        "bytes": payload}
            elif part.get_filename() is not None:
                attachments.append({"field": name, "name": part.get_filename(),
                                    "bytes": payload})
            else:
                fields.setdefault(name, []).append(payload.decode("utf-8", "replace"))
        if dump is None:
            return {}, None, [], "no %s part" % DUMP_FIELD
        return fields, dump, attachments, None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_server(collector, address, bound_socket=None):
    if bound_socket is None:
        server = Server(address, Handler)
    else:
        server = Server(bound_socket.getsockname(), Handler, bind_and_activate=False)
        server.socket.close()
        server.socket = bound_socket
        server.server_address = bound_socket.getsockname()
        server.server_activate()
    server.collector = collector
    collector.servers.append(server)
    return server


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0,
                        help="the port to listen on (default 0: a free one)")
    parser.add_argument("--port-file", help="write the port chosen into this file once listening")
    parser.add_argument("--store", default="collector-store",
                        help="where requests are recorded and dumps saved (default %(default)s)")
    parser.add_argument("--log", help="append one line per request to this file too")
    parser.add_argument("--receive-only", action="store_true",
                        help="only take each body and check its closing boundary; parse and "
                             "save nothing (for measuring senders)")
    parser.add_argument("--hang-seconds", type=float, default=60.0,
                        help="how long a hanging answer holds the connection (default 60)")
    parser.add_argument("--quiet", action="store_true", help="nothing on standard output")
    parser.add_argument("--lifetime", type=float, default=0,
                        help="stop by itself after this many seconds (default 0: run until "
                             "stopped); a safety net for test runs that are cut off")
    parser.add_argument("--symbolize", metavar="INSPECTOR",
                        help="a command that reads a dump (called as INSPECTOR --json DUMP); "
                             "saved dumps are grouped by the signature it reports")
    options = parser.parse_args()

    os.makedirs(options.store, exist_ok=True)
    collector = Collector(options.store, options.log, options.receive_only,
                          options.hang_seconds, options.quiet)
    if options.symbolize:
        collector.signatures = SignatureGroups(options.store, options.symbolize)
    # Only this machine: the service is for trying things, not for a network.
    try:
        server = make_server(collector, ("127.0.0.1", options.port))
    except OSError as error:
        print("collector: cannot listen on 127.0.0.1:%d: %s" % (options.port, error),
              file=sys.stderr)
        return 1
    port = server.server_address[1]
    collector.log("listening on http://127.0.0.1:%d/ (store %s)" % (port, options.store))
    if options.port_file:
        with open(options.port_file + ".tmp", "w") as out:
            out.write("%d\n" % port)
        os.replace(options.port_file + ".tmp", options.port_file)

    def stop(signum, frame):
        threading.Thread(target=lambda: [s.shutdown() for s in list(collector.servers)],
                         daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if options.lifetime > 0:
        timer = threading.Timer(options.lifetime, stop, args=(None, None))
        timer.daemon = True
        timer.start()
    server.serve_forever()
    collector.log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
