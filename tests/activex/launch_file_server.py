#!/usr/bin/env python3
"""Serves launch files from a folder on a free loopback port and prints the port on its first line.

/NAME            the file NAME of the folder, or 404
/hold/NAME       the first half of NAME, then the rest only once /go is asked for (or after 60 s); /held tells how
                 many answers are held now, and /ended how the last held answer ended: "go", "timeout" or "closed"
                 (the client went away while it was held); /started how many held answers have begun so far
/hold-K/NAME     the same, let go by /go-K alone
/silent/NAME     accepts and sends nothing at all until /go (or after 60 s); counted and ended as a held answer
/holdnext        the next /NAME is answered as /hold/NAME
/slow/NAME       the first half of NAME, the rest two seconds later
/endless/NAME    NAME, then comment lines without end (up to 256 MB); /endless tells how the last such answer
                 went: "sending", "closed" (the client went away) or "sent" (all of it was sent)
"""
import http.server
import os
import select
import sys
import threading
import time

folder = sys.argv[1]
held = 0
started = 0
ended = ""
hold_next = False
gates = {}  # the key of a hold -> the event that lets it go
state = threading.Lock()
HOLD_LIMIT_S = 60
SLOW_S = 2
ENDLESS_CAP = 256 * 1024 * 1024
endless = ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def hold(self, body, key="", silent=False):
        global held, ended, started
        if not silent:
            self.send_response(200)
            self.send_header("Content-Type", "application/x-qel")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
        half = 0 if silent else len(body) // 2
        self.wfile.write(body[:half])
        self.wfile.flush()
        with state:
            go = gates.setdefault(key, threading.Event())
            if held == 0:
                for gate in gates.values():
                    gate.clear()  # a /go that came while nothing was held lets nothing go later
            held += 1
            started += 1
            ended = ""
        how = "timeout"
        for _ in range(HOLD_LIMIT_S * 10):
            if go.wait(0.1):
                how = "go"
                break
            readable, _, _ = select.select([self.connection], [], [], 0)
            if readable and not self.connection.recv(1, 0x2):  # MSG_PEEK: an empty read is the client's close
                how = "closed"
                break
        with state:
            held -= 1
            ended = how
            if held == 0:
                for gate in gates.values():
                    gate.clear()
        if how != "closed" and not silent:
            try:
                self.wfile.write(body[half:])
            except OSError:
                pass
        self.close_connection = True

    def slow(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/x-qel")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        half = len(body) // 2
        try:
            self.wfile.write(body[:half])
            self.wfile.flush()
            time.sleep(SLOW_S)
            self.wfile.write(body[half:])
        except OSError:
            pass
        self.close_connection = True

    def endless(self, body):
        global endless
        with state:
            endless = "sending"
        how = "sent"
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/x-qel")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            line = b";" * 1023 + b"\n"
            filler = line * 64
            sent = 0
            while sent < ENDLESS_CAP:
                self.wfile.write(filler)
                sent += len(filler)
            self.wfile.flush()
        except OSError:
            how = "closed"
        with state:
            endless = how
        self.close_connection = True

    def do_GET(self):
        if self.path == "/endless":
            with state:
                return self.answer(200, endless.encode())
        if self.path == "/held":
            with state:
                return self.answer(200, str(held).encode())
        if self.path == "/started":
            with state:
                return self.answer(200, str(started).encode())
        if self.path == "/ended":
            with state:
                return self.answer(200, ended.encode())
        global hold_next
        if self.path == "/go" or self.path.startswith("/go-"):
            with state:
                gates.setdefault(self.path[len("/go-"):] if self.path != "/go" else "", threading.Event()).set()
            return self.answer(200, b"ok")
        if self.path == "/holdnext":
            with state:
                hold_next = True
            return self.answer(200, b"ok")
        first = self.path.lstrip("/").split("/")[0]
        key = first[len("hold-"):] if first.startswith("hold-") else ""
        holding = first == "hold" or first.startswith("hold-")
        silent = first == "silent"
        path = self.path.lstrip("/")
        file = os.path.join(folder, os.path.basename(path))
        if not path or not os.path.isfile(file):
            return self.answer(404, b"<html><body>Not found</body></html>", "text/html")
        with open(file, "rb") as source:
            body = source.read()
        with state:
            if not holding and not silent and hold_next:
                holding, hold_next = True, False
        if holding or silent:
            return self.hold(body, key, silent)
        if first == "slow":
            return self.slow(body)
        if first == "endless":
            return self.endless(body)
        self.answer(200, body, "application/x-qel")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
