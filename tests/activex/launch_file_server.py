#!/usr/bin/env python3
"""Serves launch files from a folder on a free loopback port and prints the port on its first line.

/NAME            the file NAME of the folder, or 404
"""
import http.server
import os
import sys

folder = sys.argv[1]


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

    def do_GET(self):
        path = self.path.lstrip("/")
        file = os.path.join(folder, os.path.basename(path))
        if not path or not os.path.isfile(file):
            return self.answer(404, b"<html><body>Not found</body></html>", "text/html")
        with open(file, "rb") as source:
            self.answer(200, source.read(), "application/x-qel")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
