#!/usr/bin/python3
"""The real `brindlemarsh serve` under abuse, seen from outside the process.

Starts the program on a free loopback port with a data folder of its own,
keeps a well-behaved client busy with ordinary requests in a process of its
own, and meanwhile attacks the server: slow and oversized heads, bodies that
are too large or never end, a thousand idle connections and a thousand
searches at once, bad byte ranges, escaping paths, foreign hosts and
origins, bad JSON. A second server in LAN mode is tried with a login brute
force, a cookie replayed after logout and TLS 1.2. Then kill -9 lands in the
middle of saves and of the first start's index build, and the state files
are checked after a restart.

Every attack's answer is checked against the status and text the server
gives for it; every request of the well-behaved client must succeed within
2 s. The well-behaved requests, the slowest of them and the server's memory
before and after are printed at the end.

Usage: serve_abuse.py [--time-scale N] [program]
  program        default: $BRINDLEMARSH_BIN, else the release build's
  --time-scale   how many times slower than a release build the program
                 runs (a sanitizer build: about 10); the 2 s limit of the
                 well-behaved requests grows by that factor
Python's standard library only.
"""

import base64
import hashlib
import http.client
import io
import json
import os
import random
import selectors
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
SLOW_LIMIT = 2.0  # seconds a well-behaved request may take at most
SCALE = 1.0  # how many times slower than a release build the program runs
PASSWORD = "correct horse battery staple"
# The data folders go to memory where the machine has it: every save waits
# for the disk to sync, and a disk busy with other work would otherwise
# show in the latencies as if it were the server's.
SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None

# ---------------------------------------------------------------------------
# The program under test.


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def password_record(password):
    """The LAN password record "pbkdf2-sha256$<iterations>$<salt>$<key>"
    (standard Base64 without padding) at the lowest iteration count the
    record allows."""
    salt = b"abuse-test-salt"
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 100000, 32)

    def b64(b):
        return base64.b64encode(b).decode().rstrip("=")

    return f"pbkdf2-sha256$100000${b64(salt)}${b64(key)}"


class Serve:
    """One run of `brindlemarsh serve` over a data folder (made here unless
    given, so a restart can reuse it)."""

    def __init__(self, program, settings=None, data=None):
        self.program = program
        self.port = free_port()
        self.data = data or tempfile.mkdtemp(prefix="brm-abuse-",
                                             dir=SCRATCH)
        self.lan = bool((settings or {}).get("lan", {}).get("enabled"))
        # A restart keeps what the server saved in config.json; only the
        # port is new.
        path = os.path.join(self.data, "config.json")
        config = {}
        if data and os.path.exists(path):
            with open(path) as f:
                config = json.load(f)
        config.update(settings or {})
        config["listen"] = f"127.0.0.1:{self.port}"
        with open(path, "w") as f:
            json.dump(config, f)
        self.log = ""
        self.proc = subprocess.Popen(
            [program, "--data", self.data, "serve"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        self._log_lock = threading.Lock()
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()

    def _read_log(self):
        scheme = "https" if self.lan else "http"
        ready = f"Brindlemarsh is serving {scheme}://127.0.0.1:{self.port}"
        for line in iter(self.proc.stderr.readline, b""):
            with self._log_lock:
                self.log += line.decode("utf-8", "replace")
                if ready in self.log:
                    self._ready.set()

    def wait_ready(self, timeout=60):
        deadline = time.monotonic() + timeout
        while not self._ready.wait(0.05):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(
                    f"serve did not start (status {self.proc.poll()}):\n"
                    + self.log)
        return self

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self._reader.join(5)

    def stop(self):
        """An orderly stop; gives the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("serve did not stop on SIGINT")
        self._reader.join(5)
        return self.proc.returncode

    def remove_data(self):
        shutil.rmtree(self.data, ignore_errors=True)


# ---------------------------------------------------------------------------
# Raw HTTP over one socket, so that every byte of an attack is ours.


def raw_request(method, target, host, headers=(), body=b"", length=True):
    """The bytes of one request. target may be bytes (for bytes that are not
    text); host None leaves the Host field out."""
    if isinstance(target, str):
        target = target.encode()
    head = method.encode() + b" " + target + b" HTTP/1.1\r\n"
    if host is not None:
        head += b"Host: " + host.encode() + b"\r\n"
    for name, value in headers:
        if isinstance(value, str):
            value = value.encode()
        head += name.encode() + b": " + value + b"\r\n"
    if body and length:
        head += b"Content-Length: " + str(len(body)).encode() + b"\r\n"
    return head + b"\r\n" + body


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # http.client.HTTPMessage
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def __repr__(self):
        return f"{self.status} {self.text[:120]!r}"


class Reader:
    """One buffered reader, shared by the answers read from it one after
    another (http.client's reader would take a file of its own for each
    and lose what it read ahead)."""

    def __init__(self, fp):
        self.fp = fp

    def makefile(self, *_):
        return self

    def read(self, *args):
        return self.fp.read(*args)

    def readline(self, *args):
        return self.fp.readline(*args)

    def readinto(self, b):
        return self.fp.readinto(b)

    def close(self):
        pass


def read_answer(sock, method="GET"):
    """One answer from a socket or a Reader."""
    r = http.client.HTTPResponse(sock, method=method)
    r.begin()
    body = r.read()
    return Answer(r.status, r.msg, body)


def connect(port, source=None, timeout=None):
    return socket.create_connection(
        ("127.0.0.1", port), timeout=timeout or 10 * SCALE,
        source_address=(source, 0) if source else None)


def exchange(port, data, method="GET", timeout=None):
    """Sends data on a fresh connection and reads one answer."""
    with connect(port, timeout=timeout) as s:
        s.sendall(data)
        return read_answer(s, method)


def closed_without_answer(sock, within):
    """Waits up to within seconds for the server to close sock; true when it
    closed with no byte sent."""
    sock.settimeout(within)
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


# ---------------------------------------------------------------------------
# The well-behaved client: runs in a process of its own (this script with
# --client), so that the attacks' work in this process never delays its
# clock. It cycles through WELL_BEHAVED until its standard input closes, then
# prints one JSON line per request.

# (name, method, target, JSON body or None, status, a text the answer
# holds). "{article}" stands for an article of the field guide, found at
# start.
WELL_BEHAVED = [
    ("home", "GET", "/", None, 200, "<title>Home · Brindlemarsh</title>"),
    ("search page", "GET", "/search?q=water", None, 200, "/content/"),
    ("search API", "GET", "/api/search?q=water", None, 200,
     '"indexed":true'),
    ("suggestions", "GET", "/api/suggest?q=wat", None, 200, "Water"),
    ("checklist page", "GET", "/checklist", None, 200, "Prepper checklist"),
    ("checklist state", "GET", "/api/checklist", None, 200, '"people":'),
    ("checklist save", "PUT", "/api/checklist",
     {"people": 2, "days": 14, "done": {"water": True}}, 200,
     '{"people":2,"days":14,"done":{"water":true}'),
    ("credits", "GET", "/credits", None, 200, "Brindlemarsh"),
    ("style sheet", "GET", "/static/app.css", None, 200, "{"),
    ("article", "GET", "{article}", None, 200, 'id="brm-bar"'),
    ("status redirect", "GET", "/status", None, 301, ""),
    ("library page", "GET", "/library", None, 200, "Brindlemarsh"),
    ("packs", "GET", "/api/packs", None, 200, "{"),
    ("downloads", "GET", "/api/downloads", None, 200, ""),
    ("chat page", "GET", "/chat", None, 200, "Brindlemarsh"),
    ("online settings", "GET", "/api/online", None, 200, '"providers":'),
]


def client_main(port, article, timeout):
    results = []
    stop = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    conn = None
    rounds = 0
    while not stop.is_set():
        for name, method, target, body, want, holds in WELL_BEHAVED:
            target = target.replace("{article}", article)
            payload = json.dumps(body).encode() if body is not None else None
            headers = {"Content-Type": "application/json"} if body else {}
            # Every other round starts on a new connection, so the accept
            # path under load is measured too.
            if conn is None or rounds % 2 == 0 and name == "home":
                if conn:
                    conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port,
                                                  timeout=timeout)
            began = time.monotonic()
            try:
                conn.request(method, target, body=payload, headers=headers)
                r = conn.getresponse()
                text = r.read().decode("utf-8", "replace")
                status = r.status
                error = ("" if status == want and holds in text else
                         f"status {status}: {text[:200]!r}")
            except Exception as e:  # any failure is one failed request
                status, error = 0, f"{type(e).__name__}: {e}"
                conn.close()
                conn = None
            results.append({"name": name, "status": status, "error": error,
                            "seconds": time.monotonic() - began,
                            "at": began})
            time.sleep(0.01)
        rounds += 1
    for r in results:
        print(json.dumps(r))


class WellBehavedClient:
    def __init__(self, port, article):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--client", str(port),
             article, str(5 * SLOW_LIMIT)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def finish(self):
        out, _ = self.proc.communicate(b"", timeout=60)
        return [json.loads(line) for line in out.splitlines() if line]


# ---------------------------------------------------------------------------
# Checks.

FAILURES = []
_print_lock = threading.Lock()


def check(cond, what):
    if not cond:
        with _print_lock:
            FAILURES.append(what)
            sys.stdout.write(f"  FAIL {what}\n")
            sys.stdout.flush()
    return cond


def expect(answer, status, text, what):
    """The answer has status and, when text is given, its body begins with
    text (failure answers are the message and a newline)."""
    ok = answer.status == status and (text is None or
                                      answer.text.startswith(text))
    return check(ok, f"{what}: want {status} {text!r}, got {answer!r}")


# ---------------------------------------------------------------------------
# One-shot attacks: each a row (name, request, status, text). request is a
# function of the server giving the bytes to send; text None checks the
# status only.


def own_host(srv, host):
    return f"127.0.0.1:{srv.port}" if host is None else host


def get(target, host=None, headers=()):
    return lambda srv: raw_request("GET", target, own_host(srv, host), headers)


def send(method, target, body, headers=(), host=None, length=True):
    return lambda srv: raw_request(method, target, own_host(srv, host),
                                   headers, body, length)


JSON = (("Content-Type", "application/json"),)
NOT_FOUND = "404 page not found"
TOO_LARGE = "request header fields too large"
FORBIDDEN_HOST = "forbidden host"
CROSS_ORIGIN = "cross-origin request refused"


CHUNKS_PAST_1MIB = (b"%x\r\n" % 65536 + b"a" * 65536 + b"\r\n") * 17 + b"0\r\n\r\n"


def head_cases():
    return [
        ("head line of 70000 bytes", get("/", headers=[("X-Big", "a" * 70000)]),
         431, TOO_LARGE),
        ("request line of 70000 bytes", get("/" + "a" * 70000), 431, TOO_LARGE),
        ("101 header fields",
         get("/", headers=[(f"X-F{i}", "v") for i in range(101)]),
         431, TOO_LARGE),
        ("no Host field", lambda srv: raw_request("GET", "/", None), 400,
         "bad request: missing required Host header"),
        ("two Host fields", get("/", headers=[("Host", "127.0.0.1")]), 400,
         "bad request: too many Host headers"),
        ("HTTP/2.0 request line",
         lambda srv: b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505,
         "HTTP version not supported"),
        ("garbage request line", lambda srv: b"\x16\x03\x01\x00\xa5\r\n\r\n",
         400, "bad request"),
        ("body of 2 MiB announced",
         send("PUT", "/api/checklist", b"", JSON + (("Content-Length",
                                                      str(2 << 20)),)),
         413, "request body too large"),
        ("checklist body over 16384 bytes",
         send("PUT", "/api/checklist",
              b'{"people": 2, "x": "' + b"a" * 17000 + b'"}', JSON),
         413, "bad checklist"),
        ("chunked body past 1 MiB",
         send("PUT", "/api/checklist", CHUNKS_PAST_1MIB,
              JSON + (("Transfer-Encoding", "chunked"),), length=False),
         413, "request body too large"),
        ("chunked body with a Content-Length too",
         send("PUT", "/api/checklist", b"5\r\n{\"a\":\r\n0\r\n\r\n",
              JSON + (("Transfer-Encoding", "chunked"),
                      ("Content-Length", "3")), length=False),
         400, "bad request"),
        ("chunk size past 64 bits",
         send("PUT", "/api/checklist", b"fffffffffffffffff1\r\nab\r\n",
              JSON + (("Transfer-Encoding", "chunked"),), length=False),
         400, "bad request"),
        ("a coding other than chunked",
         send("PUT", "/api/checklist", b"2\r\n{}\r\n0\r\n\r\n",
              JSON + (("Transfer-Encoding", "xchunked"),), length=False),
         400, "bad request: bad Transfer-Encoding"),
        ("chunked not the last coding",
         send("PUT", "/api/checklist", b"2\r\n{}\r\n0\r\n\r\n",
              JSON + (("Transfer-Encoding", "chunked, identity"),),
              length=False),
         400, "bad request: bad Transfer-Encoding"),
        ("a field with a NUL", get("/", headers=[("X-A", b"a\x00b")]), 400,
         "bad request"),
        ("a field with a bare CR", get("/", headers=[("X-A", b"a\rb")]), 400,
         "bad request"),
        ("a space before the colon",
         lambda srv: raw_request("GET", "/", None, [
             ("Host ", f"127.0.0.1:{srv.port}")]), 400, "bad request"),
        ("HTTP/1.0 without Host", lambda srv: b"GET / HTTP/1.0\r\n\r\n",
         421, FORBIDDEN_HOST),
        ("CONNECT", send("CONNECT", "127.0.0.1:22", b""), 400, "bad request"),
        ("a method no route has", send("BREW", "/", b""), 405,
         "method not allowed"),
        ("negative Content-Length",
         send("PUT", "/api/checklist", b"", JSON + (("Content-Length", "-1"),)),
         400, "bad request"),
    ]


# Checks of an answer beyond its status and text, for a fifth column of a
# table row: each gives what is wrong, or None.


def header_starts(name, prefix):
    def check_header(a):
        value = a.headers.get(name) or ""
        return None if value.startswith(prefix) else f"{name}: {value!r}"

    return check_header


def whole_answer(a):
    if a.headers.get("Content-Range"):
        return f"a whole answer with Content-Range {a.headers['Content-Range']}"
    return None


def body_of(n):
    return lambda a: None if len(a.body) == n else f"{len(a.body)} bytes"


def stays_inside(a):
    where = a.headers.get("Location") or ""
    ok = where.startswith("/") and ".." not in where and "%2e" not in where
    return None if ok else f"redirected to {where!r}"


def range_cases(article_path):
    def ranged(spec):
        return get(article_path, headers=[("Range", spec)])

    unsatisfiable = "requested range not satisfiable"
    return [
        ("one range", ranged("bytes=0-99"), 206, None,
         lambda a: header_starts("Content-Range", "bytes 0-99/")(a)
         or body_of(100)(a)),
        ("two ranges apart", ranged("bytes=0-9,20-29"), 206, None,
         header_starts("Content-Type", "multipart/byteranges; boundary=")),
        ("overlapping ranges", ranged("bytes=0-99,50-149"), 200, None,
         whole_answer),
        ("the same range twice", ranged("bytes=0-99,0-99"), 200, None,
         whole_answer),
        ("reversed range", ranged("bytes=99-0"), 200, None, whole_answer),
        ("300 ranges",
         ranged("bytes=" + ",".join(f"{i}-{i}" for i in range(0, 600, 2))),
         200, None, whole_answer),
        ("not a byte range", ranged("lines=1-2"), 200, None, whole_answer),
        ("range beyond the end", ranged("bytes=99999999-"), 416, unsatisfiable,
         header_starts("Content-Range", "bytes */")),
        ("suffix range of zero bytes", ranged("bytes=-0"), 416, unsatisfiable),
        ("last past the end", ranged("bytes=0-9999999999999999999"), 206,
         None, header_starts("Content-Range", "bytes 0-")),
        # A number past 64 bits is no number this server reads.
        ("last past 64 bits", ranged("bytes=0-99999999999999999999999"), 200,
         None, whole_answer),
        ("first past 64 bits", ranged("bytes=99999999999999999999999-"), 200,
         None, whole_answer),
        ("static file beyond the end",
         get("/static/app.css", headers=[("Range", "bytes=9999999-")]), 416,
         unsatisfiable),
    ]


def path_cases(book):
    c = f"/content/{book}/"
    return [
        # Dot segments, also escaped, are cleaned by a redirect before any
        # handler sees them.
        ("content ..", get(c + "../../../etc/passwd"), 301, None, stays_inside),
        ("content %2e%2e", get(c + "%2e%2e/%2e%2e/etc/passwd"), 301, None,
         stays_inside),
        ("content ..%2F in one segment", get(c + "..%2F..%2Fetc%2Fpasswd"), 404,
         NOT_FOUND),
        ("content NUL", get(c + "a%00b"), 400, "bad request"),
        ("content raw NUL", get(c.encode() + b"a\x00b"), 400, "bad request"),
        ("content bad escape", get(c + "a%zzb"), 400, "bad request"),
        ("content over-long path", get(c + "a" * 8000), 404, NOT_FOUND),
        ("content non-UTF-8", get(c + "%ff%fe"), 404, NOT_FOUND),
        ("content non-UTF-8 raw", get(c.encode() + b"\xff\xfe"), 404, None),
        ("content unknown book", get("/content/..%2F..%2Fconfig.json/x"), 404,
         NOT_FOUND),
        ("book ..%2F", get("/book/..%2Fconfig.json/"), 404, NOT_FOUND),
        ("static ..", get("/static/../../config.json"), 301, None,
         stays_inside),
        ("static %2e%2e", get("/static/%2e%2e/%2e%2e/config.json"), 301,
         None, stays_inside),
        ("static ..%2F", get("/static/..%2F..%2Fconfig.json"), 404, NOT_FOUND),
        ("static NUL", get("/static/app.css%00.png"), 400, "bad request"),
        ("static non-UTF-8", get("/static/%c0%ae%c0%ae/config.json"), 404,
         NOT_FOUND),
        ("static over-long", get("/static/" + "a/" * 4000), 404, NOT_FOUND),
        ("absolute form naming a file", get("file:///etc/passwd"), 400,
         "bad request"),
        ("delete a book named ..%2F",
         send("DELETE", "/api/books/..%2F..%2Fconfig.json", b""), 404,
         NOT_FOUND),
        ("delete a book of a non-UTF-8 name",
         send("DELETE", "/api/books/%ff%fe", b""), 404, NOT_FOUND),
        ("delete a map named ..%2F",
         send("DELETE", "/api/maps/..%2F..%2Fconfig.json", b""), 404,
         NOT_FOUND),
        ("delete a map named with a NUL",
         send("DELETE", "/api/maps/a%00", b""), 400, "bad request"),
        ("delete a map of an over-long name",
         send("DELETE", "/api/maps/" + "a" * 5000, b""), 404, NOT_FOUND),
        ("download a pack named ..%2F",
         send("POST", "/api/packs/..%2F..%2Fconfig.json/download", b""), 404,
         None),
        ("cancel a pack named ..%2F",
         send("POST", "/api/packs/..%2Fx/cancel", b""), 404, None),
        ("delete a device model without a host store",
         send("DELETE", "/api/device-models/..%2Fx", b""), 404, NOT_FOUND),
    ]


# Every route that changes state, with a path it takes.
STATE_CHANGING = [
    ("PUT", "/api/checklist"), ("POST", "/api/chat"), ("POST", "/api/online"),
    ("POST", "/api/device-models"), ("POST", "/api/device-maps"),
    ("DELETE", "/api/books/brindlemarsh-field-guide"),
    ("DELETE", "/api/maps/x"), ("DELETE", "/api/device-models/x"),
    ("POST", "/api/packs/x/download"), ("POST", "/api/packs/x/cancel"),
    ("POST", "/login"), ("POST", "/logout"),
]


def host_origin_cases():
    def put(headers, host=None):
        return send("PUT", "/api/checklist", b'{"people": 7}',
                    JSON + tuple(headers), host)

    return [
        ("rebinding name", get("/", host="evil.example"), 421, FORBIDDEN_HOST),
        ("rebinding name with port", get("/", host="evil.example:8080"), 421,
         FORBIDDEN_HOST),
        ("localhost as an inner label", get("/", host="localhost.evil.example"),
         421, FORBIDDEN_HOST),
        ("numeric name of a loopback address",
         get("/", host="127.0.0.1.nip.io"), 421, FORBIDDEN_HOST),
        ("local network address", get("/", host="192.168.1.5"), 421,
         FORBIDDEN_HOST),
        ("empty Host", get("/", host=""), 421, FORBIDDEN_HOST),
        ("localhost in capitals", get("/", host="LOCALHOST:1"), 200, None),
        ("::1 in brackets", get("/", host="[::1]:1"), 200, None),
        ("a name under .localhost", get("/", host="app.localhost"), 200, None),
        ("rebinding name on an API", get("/api/checklist", host="evil.example"),
         421, FORBIDDEN_HOST),
        ("cross-site PUT", put([("Origin", "http://evil.example")]), 403,
         CROSS_ORIGIN),
        ("cross-site PUT, Sec-Fetch-Site only",
         put([("Sec-Fetch-Site", "cross-site")]), 403, CROSS_ORIGIN),
        ("same-site PUT", put([("Sec-Fetch-Site", "same-site")]), 403,
         CROSS_ORIGIN),
        ("null Origin", put([("Origin", "null")]), 403, CROSS_ORIGIN),
        ("Origin of localhost to 127.0.0.1",
         lambda srv: put([("Origin", f"http://localhost:{srv.port}")])(srv),
         403, CROSS_ORIGIN),
        ("Origin that does not parse", put([("Origin", "http://[::1")]), 403,
         CROSS_ORIGIN),
    ] + [
        (f"cross-site {method} {path}",
         send(method, path, b"{}", JSON + (("Origin", "http://evil.example"),)),
         403, CROSS_ORIGIN)
        for method, path in STATE_CHANGING
    ] + [
        ("cross-site GET is served", get("/api/checklist", headers=[
            ("Origin", "http://evil.example"),
            ("Sec-Fetch-Site", "cross-site")]), 200, None),
        ("PUT with no Origin and no Sec-Fetch-Site",
         put([]), 200, None),
    ]


def json_cases():
    def put(body):
        if isinstance(body, str):
            body = body.encode()
        return send("PUT", "/api/checklist", body, JSON)

    deep = "[" * 5000 + "]" * 5000
    return [
        ("people as text", put('{"people": "3"}'), 400, "bad checklist"),
        ("done as a list", put('{"done": ["water"]}'), 400, "bad checklist"),
        ("done with a number", put('{"done": {"water": 1}}'), 400,
         "bad checklist"),
        ("people as a fraction", put('{"people": 1.5}'), 400, "bad checklist"),
        ("people past 64 bits", put('{"people": 99999999999999999999999}'), 400,
         "bad checklist"),
        ("people of 1e400", put('{"people": 1e400}'), 400, "bad checklist"),
        ("NaN", put('{"people": NaN}'), 400, "bad checklist"),
        ("Infinity", put('{"people": -Infinity}'), 400, "bad checklist"),
        ("nesting 5000 deep", put('{"x": ' + deep + "}"), 400,
         "bad checklist"),
        ("a list, not an object", put("[1, 2]"), 400, "bad checklist"),
        ("two objects", put('{"people": 2} {"people": 3}'), 400,
         "bad checklist"),
        ("empty body", put(""), 400, "bad checklist"),
        ("updated not a time", put('{"updated": "yesterday"}'), 400,
         "bad checklist"),
        # Accepted, and cleaned into range.
        ("people of the lowest 64-bit number",
         put('{"people": -9223372036854775808}'), 200, '{"people":1,'),
        ("duplicate keys, the last wins", put('{"people": 2, "people": 5}'),
         200, '{"people":5,'),
        ("invalid UTF-8 in an ignored member",
         put(b'{"people": 3, "x": "\xff\xfe"}'), 200, '{"people":3,'),
        ("invalid UTF-8 in an item id",
         put(b'{"people": 4, "done": {"\xc0\xaf": true}}'), 200,
         '{"people":4,'),
    ] + [
        (f"{path}: {what}", send("POST", path, body.encode(), headers),
         status, text)
        for path in ("/api/chat", "/api/online")
        for what, body, headers, status, text in [
            ("not JSON", "{}", (("Content-Type", "text/plain"),), 415,
             "JSON body required"),
            ("no content type", "{}", (), 415, "JSON body required"),
            ("NaN", '{"enabled": NaN, "messages": NaN}', JSON, 400,
             "bad request"),
            ("a list", "[]", JSON, 400, "bad request"),
            ("nesting 5000 deep", '{"x": ' + deep + "}", JSON, 400,
             "bad request"),
            ("wrong types", '{"enabled": "yes", "messages": {"a": 1}}', JSON,
             400, "bad request"),
            ("a number past 64 bits",
             '{"enabled": false, "model": 1e400, "messages": 1e400}', JSON,
             400, "bad request"),
        ]
    ] + [
        ("chat without messages", send(
            "POST", "/api/chat", b'{"model": "x", "messages": []}', JSON),
         400, "no messages"),
        ("chat from the assistant", send(
            "POST", "/api/chat",
            b'{"model": "x", "messages": [{"role": "assistant", '
            b'"content": "hi"}]}', JSON),
         400, "the last message must be from the user"),
        ("chat body past 1 MiB", send(
            "POST", "/api/chat", b'{"x": "' + b"a" * (1 << 20) + b'"}', JSON),
         413, "request body too large"),
        ("online on without the acknowledgement", send(
            "POST", "/api/online", b'{"enabled": true}', JSON), 400,
         "confirm what online AI sends before turning it on"),
        ("online body past 4096 bytes", send(
            "POST", "/api/online",
            b'{"enabled": false, "model": "' + b"m" * 5000 + b'"}', JSON),
         400, "bad request"),
        ("device model offer without a host store", send(
            "POST", "/api/device-models", b'{"id": "x"}', JSON), 404,
         NOT_FOUND),
    ]


def run_table(srv, name, cases, workers=4):
    """Runs a table of one-shot cases, a few at a time; gives how many."""
    lock = threading.Lock()
    rows = list(cases)

    def worker():
        while True:
            with lock:
                if not rows:
                    return
                what, make, status, text, *also = rows.pop(0)
            data = make(srv)
            method = data.split(b" ", 1)[0].decode("latin-1")
            try:
                answer = exchange(srv.port, data, method)
            except Exception as e:
                check(False, f"{name}: {what}: {type(e).__name__}: {e}")
                continue
            if expect(answer, status, text, f"{name}: {what}") and also:
                problem = also[0](answer)
                check(not problem, f"{name}: {what}: {problem}")

    threads = [threading.Thread(target=worker) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return len(cases)


# ---------------------------------------------------------------------------
# Attacks that hold connections.


def slow_head(srv, results):
    """Sends a request head one byte a second: cut off after the 10 s the
    head may take, without an answer."""
    with connect(srv.port) as s:
        began = time.monotonic()
        closed = False
        for b in raw_request("GET", "/", f"127.0.0.1:{srv.port}",
                             [("X-Pad", "a" * 40)]):
            try:
                s.sendall(bytes([b]))
            except (BrokenPipeError, ConnectionResetError):
                closed = True
                break
            if closed_without_answer(s, 1.0):
                closed = True
                break
        waited = time.monotonic() - began
    check(closed and 8.5 <= waited <= 13,
          f"slow head: want a close after about 10 s, closed={closed} after "
          f"{waited:.1f} s")
    results["slow head cut off after s"] = round(waited, 1)


def pipelined_and_reset(srv, results):
    """A hundred requests in one write are answered in order on their
    connection; clients that reset their connections in the middle of
    answers, and a flood of connections closed at once, leave the server
    serving everyone else."""
    host = f"127.0.0.1:{srv.port}"
    wants, data = [], b""
    for i in range(100):
        if i % 2:
            data += raw_request("GET", "/status", host)
            wants.append(301)
        else:
            data += raw_request("GET", f"/api/suggest?q=w{i}", host)
            wants.append(200)
    with connect(srv.port) as s:
        s.sendall(data)
        reader = Reader(s.makefile("rb"))
        got = [read_answer(reader).status for _ in wants]
    check(got == wants, f"pipelined answers in order: {got[:10]}...")
    for _ in range(50):
        s = connect(srv.port)
        s.sendall(raw_request("GET", "/api/search?q=water", host))
        # Lingering on, for no time: the close sends a reset.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                     struct.pack("ii", 1, 0))
        s.close()
    began = time.monotonic()
    for _ in range(2000):
        connect(srv.port).close()
    results["2000 connections opened and closed in s"] = round(
        time.monotonic() - began, 2)


def open_many(srv, n, data, receive_buffer=0):
    """n connections, each with data sent; gives the sockets. A receive
    buffer size given is set before connecting, so the server sees a small
    window."""
    socks = []
    for _ in range(n):
        if receive_buffer:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            s.settimeout(10 * SCALE)
            s.connect(("127.0.0.1", srv.port))
        else:
            s = connect(srv.port)
        if data:
            s.sendall(data)
        socks.append(s)
    return socks


def read_all(socks, method="GET", timeout=60):
    """Reads one answer from each socket at once; gives the answers (None
    for a socket that failed)."""
    answers = [None] * len(socks)
    sel = selectors.DefaultSelector()
    bufs = {}
    for i, s in enumerate(socks):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
        bufs[i] = b""
    deadline = time.monotonic() + timeout
    pending = len(socks)
    while pending and time.monotonic() < deadline:
        for key, _ in sel.select(1):
            i = key.data
            try:
                chunk = key.fileobj.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b""
            bufs[i] += chunk
            answer = parse_complete(bufs[i], method)
            if answer or not chunk:
                answers[i] = answer
                sel.unregister(key.fileobj)
                pending -= 1
    sel.close()
    for s in socks:
        s.setblocking(True)
    return answers


def parse_complete(data, method):
    """The answer in data when it holds a whole one, else None."""
    if b"\r\n\r\n" not in data:
        return None
    head = data.split(b"\r\n\r\n", 1)[0].lower()
    if b"content-length:" in head:
        n = int(head.split(b"content-length:", 1)[1].split(b"\r\n", 1)[0])
        if len(data) < len(head) + 4 + n:
            return None
    elif b"chunked" in head and not data.endswith(b"0\r\n\r\n"):
        return None
    try:
        return read_answer(Reader(io.BytesIO(data)), method)
    except Exception:
        return None


def held_connections(srv, results, done, article):
    """Clients that never read their answers, a thousand idle kept-alive
    connections, a few hundred bodies that never end, then a thousand
    searches at once; the well-behaved client meanwhile keeps its own
    requests going."""
    host = f"127.0.0.1:{srv.port}"
    # More clients than either lane has workers ask for answers, a hundred
    # at a time on each connection, and never read them.
    never_read = open_many(srv, 48, raw_request("GET", article, host) * 100,
                           receive_buffer=1024)
    never_read += open_many(srv, 16, raw_request("GET", "/static/app.css",
                                                 host) * 100,
                            receive_buffer=1024)
    idle = open_many(srv, 1000, raw_request("GET", "/api/checklist", host))
    answers = read_all(idle)
    check(all(a is not None and a.status == 200 for a in answers),
          "idle connections: every first request answered 200")

    # Bodies that never end: a "Content-Length" with a tenth of it sent,
    # and a chunked body that stops inside a chunk.
    stalled = open_many(srv, 200, raw_request(
        "PUT", "/api/checklist", host,
        JSON + (("Content-Length", "1000"),)) + b'{"people": 3,')
    stalled += open_many(srv, 50, raw_request(
        "PUT", "/api/checklist", host,
        JSON + (("Transfer-Encoding", "chunked"),)) + b"400\r\n{\"people\"")

    words = ["water", "fire", "shelter", "first aid", "knots", "radio",
             "food", "map"]
    searches = [
        raw_request("GET", "/api/search?q=" +
                    urllib.parse.quote_plus(words[i % len(words)]), host)
        for i in range(1000)]
    began = time.monotonic()
    socks = [connect(srv.port) for _ in range(1000)]
    for s, data in zip(socks, searches):
        s.sendall(data)
    answers = read_all(socks)
    took = time.monotonic() - began
    ok = sum(1 for a in answers if a is not None and a.status == 200 and
             a.headers.get("Content-Type", "").startswith("application/json"))
    check(ok == 1000, f"a thousand searches at once: {ok} answered 200 JSON")
    results["1000 searches answered in s"] = round(took, 2)
    for s in socks:
        s.close()

    # The idle connections are still open (the idle wait is 120 s): a second
    # request on a few of them is answered.
    sample = random.sample(idle, 20)
    for s in sample:
        s.sendall(raw_request("GET", "/static/app.css", host))
    answers = read_all(sample)
    check(all(a is not None and a.status == 200 for a in answers),
          "idle connections still served after the searches")

    done.wait()
    # The stalled bodies are still waiting, holding no worker: the server
    # answered everyone else meanwhile. Their clients now give up.
    alive = 0
    for s in stalled:
        s.setblocking(False)
        try:
            s.recv(1)  # an answer or a close: the body was cut short
        except BlockingIOError:
            alive += 1
        except OSError:
            pass
        s.close()
    check(alive == len(stalled),
          f"bodies that never end stay open: {alive} of {len(stalled)}")
    for s in idle + never_read:
        s.close()


# ---------------------------------------------------------------------------
# Phases.


def find_article(srv):
    """The path of an HTML article of the field guide, through its main
    page."""
    answer = exchange(srv.port, raw_request(
        "GET", "/api/search?q=water", f"127.0.0.1:{srv.port}"))
    check(answer.status == 200, f"search for an article: {answer!r}")
    found = json.loads(answer.body)
    text = json.dumps(found)
    start = text.find("/content/")
    if start < 0:
        raise AssertionError(f"no article in the search answer: {text[:300]}")
    path = text[start:text.find('"', start)]
    book = path.split("/")[2]
    return book, path


def summarise(requests):
    failed = [r for r in requests if r["error"]]
    slow = [r for r in requests if r["seconds"] > SLOW_LIMIT]
    times = sorted(r["seconds"] for r in requests)
    slowest = max(requests, key=lambda r: r["seconds"]) if requests else None

    def pct(p):
        return times[min(len(times) - 1, int(len(times) * p))] * 1000

    print(f"  well-behaved requests: {len(requests)}, failed: {len(failed)}, "
          f"over {SLOW_LIMIT:g} s: {len(slow)}")
    if times:
        into = slowest["at"] - min(r["at"] for r in requests)
        print(f"  latency ms: median {pct(0.5):.1f}, p99 {pct(0.99):.1f}, "
              f"slowest {slowest['seconds'] * 1000:.1f} ({slowest['name']}, "
              f"{into:.1f} s into the run)")
    for r in failed[:10]:
        print(f"    failed: {r['name']}: {r['error']}")
    check(len(requests) >= 20,
          f"the well-behaved client made {len(requests)} requests")
    check(not failed, f"{len(failed)} well-behaved requests failed")
    check(not slow, f"{len(slow)} well-behaved requests took over "
          f"{SLOW_LIMIT:g} s")


def attack_phase(program):
    print("== attacks while a well-behaved client works", flush=True)
    srv = Serve(program).wait_ready()
    try:
        book, article = find_article(srv)
        rss_before = srv.rss_kib()
        client = WellBehavedClient(srv.port, article)
        time.sleep(0.5)
        results = {}
        done = threading.Event()
        holders = [threading.Thread(target=slow_head, args=(srv, results)),
                   threading.Thread(target=pipelined_and_reset,
                                    args=(srv, results)),
                   threading.Thread(target=held_connections,
                                    args=(srv, results, done, article))]
        for t in holders:
            t.start()
        n = 0
        for name, cases in [("head", head_cases()),
                            ("range", range_cases(article)),
                            ("path", path_cases(book)),
                            ("host", host_origin_cases()),
                            ("json", json_cases())]:
            n += run_table(srv, name, cases)
        for name in ("config.json", os.path.join("zim",
                                                  "brindlemarsh-field-guide.zim")):
            check(os.path.exists(os.path.join(srv.data, name)),
                  f"{name} is still there after the attacks")
        holders[0].join()
        holders[1].join()
        rss_peak = srv.rss_kib()
        done.set()
        holders[2].join()
        requests = client.finish()
        rss_after = srv.rss_kib()
        print(f"  one-shot attack cases: {n}")
        for k, v in results.items():
            print(f"  {k}: {v}")
        summarise(requests)
        print(f"  server RSS KiB: before {rss_before}, under attack "
              f"{rss_peak}, after {rss_after}")
        check(srv.proc.poll() is None, "serve still running after the attacks")
        check("http: panic" not in srv.log, "no handler threw")
    finally:
        status = srv.stop()
        check(status == 0, f"serve exits 0 after the attacks, got {status}")
        if FAILURES:
            print(srv.log[-4000:])
        srv.remove_data()


def tls_context(version=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # self-signed; pinned by fingerprint
    if version:
        ctx.minimum_version = ctx.maximum_version = version
    return ctx


def tls_exchange(srv, data, source=None, method="GET"):
    with connect(srv.port, source) as raw:
        with tls_context().wrap_socket(raw) as s:
            s.sendall(data)
            return read_answer(s, method)


def lan_phase(program):
    print("== LAN mode: login, lockout, logout, TLS", flush=True)
    srv = Serve(program, {"lan": {"enabled": True,
                                  "password_hash": password_record(PASSWORD)}})
    srv.wait_ready()
    host = f"127.0.0.1:{srv.port}"
    try:
        # The certificate the server shows is the one it logged.
        with connect(srv.port) as raw:
            with tls_context().wrap_socket(raw) as s:
                der = s.getpeercert(binary_form=True)
                check(s.version() == "TLSv1.3", f"TLS version {s.version()}")
        check(hashlib.sha256(der).hexdigest() in srv.log,
              "the logged fingerprint is the served certificate's")
        for version in (ssl.TLSVersion.TLSv1_2,):
            try:
                with connect(srv.port) as raw:
                    with tls_context(version).wrap_socket(raw):
                        check(False, f"{version.name} handshake refused")
            except (ssl.SSLError, ConnectionResetError):
                pass
        # Plain HTTP on the TLS port gets no page.
        try:
            answer = exchange(srv.port, raw_request("GET", "/", host))
            check(answer.status >= 400, f"plain HTTP in LAN mode: {answer!r}")
        except (http.client.HTTPException, ConnectionResetError):
            pass

        def login(password, source=None):
            body = urllib.parse.urlencode({"password": password}).encode()
            return tls_exchange(srv, raw_request(
                "POST", "/login", host,
                [("Content-Type", "application/x-www-form-urlencoded")],
                body), source, "POST")

        def cookie_of(answer):
            c = answer.headers.get("Set-Cookie", "")
            return c.split(";", 1)[0]

        def with_cookie(target, cookie, method="GET", source=None):
            return tls_exchange(srv, raw_request(method, target, host,
                                                 [("Cookie", cookie)]),
                                source, method)

        expect(tls_exchange(srv, raw_request("GET", "/api/checklist", host)),
               401, "login required", "API without a session")
        expect(tls_exchange(srv, raw_request("GET", "/", host)), 303, None,
               "page without a session")
        # A brute force from one address: five wrong passwords, then the
        # address is locked, even for the right password.
        for i in range(5):
            expect(login(f"guess {i}"), 401, None, f"wrong password {i + 1}")
        locked = login(PASSWORD)
        expect(locked, 429, None, "locked address with the right password")
        check("Too many attempts. Wait a minute and try again." in locked.text,
              "lockout text on the login page")
        # Another address is not locked out, and its wrong guess before
        # the right one does not count against it.
        expect(login("nope", "127.0.0.2"), 401, None, "other address, wrong")
        ok = login(PASSWORD, "127.0.0.2")
        expect(ok, 303, None, "other address logs in")
        cookie = cookie_of(ok)
        check(cookie.startswith("brindlemarsh_session=") and
              len(cookie) == len("brindlemarsh_session=") + 64,
              f"session cookie {cookie!r}")
        expect(with_cookie("/api/checklist", cookie), 200, None,
               "API with the session")
        # The cookie used from another address still works (it is the
        # session, not the address); a forged one of the right length not.
        expect(with_cookie("/api/checklist", cookie, source="127.0.0.3"), 200,
               None, "session from another address")
        forged = "brindlemarsh_session=" + "0" * 64
        expect(with_cookie("/api/checklist", forged), 401, "login required",
               "forged session")
        expect(with_cookie("/api/checklist", cookie[:-1]), 401,
               "login required", "session cut to 63 characters")
        # After logout the stolen cookie is worth nothing.
        out = with_cookie("/logout", cookie, "POST")
        expect(out, 303, None, "logout")
        check("Max-Age=0" in out.headers.get("Set-Cookie", ""),
              "logout clears the cookie")
        expect(with_cookie("/api/checklist", cookie), 401, "login required",
               "stolen cookie after logout")
        expect(with_cookie("/", cookie), 303, None,
               "stolen cookie after logout, page")
        # The locked address is still locked; a hundred more guesses from
        # a third address lock only that one.
        expect(login(PASSWORD), 429, None, "first address still locked")
        for i in range(6):
            login(f"again {i}", "127.0.0.4")
        expect(login(PASSWORD, "127.0.0.4"), 429, None, "third address locked")
        expect(login(PASSWORD, "127.0.0.5"), 303, None,
               "a fourth address logs in")
        # A hundred wrong passwords at once from one address are checked no
        # more often than five one after another.
        statuses = []
        guesses = [threading.Thread(
            target=lambda i=i: statuses.append(
                login(f"burst {i}", "127.0.0.6").status))
            for i in range(100)]
        for t in guesses:
            t.start()
        for t in guesses:
            t.join()
        check(statuses.count(401) == 5 and statuses.count(429) == 95,
              f"a burst of wrong passwords: {statuses.count(401)} checked "
              f"(401), {statuses.count(429)} refused (429), want 5 and 95")
        # Any Host passes in LAN mode, and the guard's other answers hold.
        a = tls_exchange(srv, raw_request("GET", "/login", "192.168.1.5"))
        expect(a, 200, None, "LAN Host of the local network")
        check(a.headers.get("Strict-Transport-Security") == "max-age=31536000",
              "Strict-Transport-Security in LAN mode")
        # Slow TLS handshake: cut off within the head's time too.
        with connect(srv.port) as s:
            began = time.monotonic()
            s.sendall(b"\x16\x03\x01")
            closed = closed_without_answer(s, 14)
            waited = time.monotonic() - began
        check(closed and 8.5 <= waited <= 13,
              f"stalled TLS handshake closed after {waited:.1f} s")
    finally:
        status = srv.stop()
        check(status == 0, f"LAN serve exits 0, got {status}")
        if FAILURES:
            print(srv.log[-4000:])
        srv.remove_data()


# The items of the checklist whose ticks encode a save's number, so a state
# read back names the save that wrote it.
ITEMS = ["water", "bleach", "ready-food", "energy-food", "special-food",
         "opener", "juice", "cereal", "mess-kit", "stove", "wraps", "treats"]


def checklist_of(n):
    return {"people": 1 + n % 12, "days": 3,
            "done": {item: True for i, item in enumerate(ITEMS)
                     if (n // 12) >> i & 1}}


def checklist_number(state):
    bits = sum(1 << i for i, item in enumerate(ITEMS)
               if state.get("done", {}).get(item))
    return bits * 12 + state["people"] - 1


def model_number(model):
    return int(model.rsplit("-", 1)[1]) if model.startswith("save-") else -1


# What kill -9 lands in the middle of: (name, method, path, the body of
# save n, the state file, the save number in that file's JSON, the save
# number in the answer to GET of the path). Adding a saving endpoint is one
# row.
SAVES = [
    ("checklist", "PUT", "/api/checklist", checklist_of, "checklist.json",
     checklist_number, checklist_number),
    ("online settings", "POST", "/api/online",
     lambda n: {"enabled": False, "provider": "openai", "model": f"save-{n}"},
     "config.json",
     lambda config: model_number(config.get("online", {}).get("model", "")),
     lambda answer: model_number(answer.get("model", ""))),
]


def save_until_killed(srv, method, path, body_of, first):
    """Saves first, first + 1, ... one after another until a kill -9 at a
    random moment ends the server; gives the last save answered 200."""
    acked = first - 1
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=5)
    killer = threading.Timer(random.uniform(0.3, 0.8), srv.kill9)
    killer.start()
    n = first
    while True:
        try:
            conn.request(method, path, json.dumps(body_of(n)),
                         {"Content-Type": "application/json"})
            r = conn.getresponse()
            body = r.read()
        except (OSError, http.client.HTTPException):
            break
        if not check(r.status == 200, f"save {n}: {r.status} {body!r}"):
            break
        acked = n
        n += 1
    killer.join()
    conn.close()
    return acked


def kill_during_saves(program, data, save):
    name, method, path, body_of, state_file, from_file, from_answer = save
    acked = -1
    for kill in range(3):
        if kill:
            # Read before the restart, which sets a new port in config.json.
            with open(os.path.join(data, state_file)) as f:
                on_disk = from_file(json.load(f))
            check(on_disk in (acked, acked + 1),
                  f"{name} after kill {kill}: {state_file} holds save "
                  f"{on_disk}, the last answered save was {acked}")
        srv = Serve(program, data=data).wait_ready()
        if kill:
            answer = exchange(srv.port, raw_request(
                "GET", path, f"127.0.0.1:{srv.port}"))
            check(from_answer(json.loads(answer.body)) == on_disk,
                  f"{name}: the restarted server answers the saved state")
            acked = on_disk
        if kill == 2:
            check(srv.stop() == 0, f"serve exits 0 after the kills ({name})")
            break
        acked = save_until_killed(srv, method, path, body_of, acked + 1)
    print(f"  {name}: saves answered before the last kill: {acked + 1}")


def kill_phase(program):
    print("== kill -9 during saves and the index build", flush=True)
    data = tempfile.mkdtemp(prefix="brm-abuse-kill-", dir=SCRATCH)
    try:
        # The first start writes the field guide and builds its index,
        # which takes a few tenths of a second; kills spread over that time
        # must each leave a folder that the next start repairs.
        for delay in (0.03, 0.06, 0.1, 0.15, 0.2, 0.3):
            starting = Serve(program, data=data)
            time.sleep(delay)
            starting.kill9()
        srv = Serve(program, data=data).wait_ready()
        answer = exchange(srv.port, raw_request(
            "GET", "/api/search?q=water", f"127.0.0.1:{srv.port}"))
        srv.kill9()
        found = json.loads(answer.body) if answer.status == 200 else {}
        check(found.get("indexed") is True and found.get("results"),
              f"the field guide is indexed after killed starts: {answer!r}")
        for save in SAVES:
            kill_during_saves(program, data, save)
    finally:
        shutil.rmtree(data, ignore_errors=True)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--client":
        client_main(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
        return 0
    global SLOW_LIMIT, SCALE
    args = sys.argv[1:]
    if args[:1] == ["--time-scale"]:
        SCALE = float(args[1])
        SLOW_LIMIT *= SCALE
        args = args[2:]
    program = (args[0] if args else
               os.environ.get("BRINDLEMARSH_BIN") or os.path.join(
                   ROOT, "build", "release", "src", "cmd", "brindlemarsh",
                   "brindlemarsh"))
    began = time.monotonic()
    for phase in (attack_phase, lan_phase, kill_phase):
        try:
            phase(program)
        except Exception:
            check(False, f"{phase.__name__}: {traceback.format_exc()}")
    print(f"== done in {time.monotonic() - began:.0f} s, "
          f"{len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
