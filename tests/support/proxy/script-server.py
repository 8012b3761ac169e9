#!/usr/bin/env python3
"""Python's HTTP server over a folder of proxy scripts, with a few answers that a plain file server cannot give.

Usage: script-server.py PORT FOLDER
  /status/N      answers with status N and a short body
  /nolength/N    N bytes without a Content-Length (the connection close ends them)
  /cut/N         announces N bytes, sends half of them and closes
  /endless       a body without a length that never ends, as fast as it is read
  /trickle       a body without a length that never ends, one byte every tenth of a second
Everything else is a file of FOLDER.
"""
import functools
import http.server
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def stream_without_end(self, piece, pause):
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            while True:
                self.wfile.write(piece)
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
        except OSError:
            pass  # the client gave up

    def do_GET(self):
        if self.path == "/endless":
            self.stream_without_end(b"function FindProxyForURL(url, host) { return 'DIRECT'; }\n" * 64, 0)
            return
        if self.path == "/trickle":
            self.stream_without_end(b"/", 0.1)
            return
        parts = self.path.strip("/").split("/")
        if len(parts) == 2 and parts[0] in ("status", "nolength", "cut") and parts[1].isdigit():
            number = int(parts[1])
            if parts[0] == "status":
                body = b"status page\n"
                self.send_response(number)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            body = bytes((ord("a") + i % 26) for i in range(number))
            self.send_response(200)
            if parts[0] == "cut":
                self.send_header("Content-Length", str(number))
                body = body[: number // 2]
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()


def main():
    port = int(sys.argv[1])
    handler = functools.partial(Handler, directory=sys.argv[2])
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
