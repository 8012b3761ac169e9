#!/usr/bin/env python3
"""A loopback KPX gateway for the tests, speaking the engine's wire (standins/KpxCore/Wire.h).

It admits a session with the configured ticket (or one that it issued) and answers with a new one; every resumption
must bring a ticket that is still the latest of some session, its own or another's (a client keeps one ticket for
all its sessions, and takes the answers of its sessions in its own order), and is answered with the next. It relays each session's TCP connection to the loopback port that the client
names, keeps the session (and what the client has not acknowledged) across transport connections, and replays on
resumption. Plain, or TLS with --tls CERT KEY.

Commands, one line each on the control port (answer: one line):
  cut                cut every client connection now
  cut-every N        cut a client connection in the middle of a frame each time N more data bytes went to it
  stall MS           send nothing to the clients for MS milliseconds
  split N            write each frame to the clients as its first N bytes and then the rest (0: whole)
  refuse REASON      answer the next open or resume with a close of that reason
  close REASON       close every session with that reason
  log-frames on|off  log each frame from the clients (off at the start)
  listen on|off      take new client connections, or refuse them (the port is closed until "listen on")
  stats              a JSON line of counters
"""
import argparse
import collections
import json
import os
import socket
import ssl
import struct
import threading
import time

OPEN, ACCEPT, RESUME, RESUMED, TICKET, ACK, CLOSE = 1, 2, 3, 4, 5, 6, 7
CONNECT, CONNECT_RESULT, DATA, CHANNEL_CLOSE = 16, 17, 18, 19
MAX_DATA = 1500 - 3 - 4
REASON_BAD_TICKET = 19
REASON_NO_SESSION = 5


def log(text):
    print(time.strftime("%H:%M:%S"), text, flush=True)


def frame(kind, payload=b""):
    return struct.pack("<BH", kind, len(payload)) + payload


def ticket_field(ticket):
    return struct.pack("<H", len(ticket)) + ticket


class Settings:
    def __init__(self):
        self.lock = threading.Lock()
        self.cut_every = 0
        self.stall_until = 0.0
        self.split = 0
        self.refuse = None
        self.log_frames = False
        self.counters = {"opens": 0, "accepts": 0, "resumes": 0, "refusals": 0, "cuts": 0, "duplicates": 0,
                         "tickets_issued": 0, "closes": 0, "bytes_up": 0, "bytes_down": 0}

    def count(self, name, by=1):
        with self.lock:
            self.counters[name] += by


class ClientConnection:
    """One transport connection from a client; frames go out through here."""

    def __init__(self, sock, settings):
        self.sock = sock
        self.settings = settings
        self.send_lock = threading.Lock()
        self.alive = True
        self.data_since_cut = 0

    def cut(self, counted=True):
        if not self.alive:
            return
        self.alive = False
        if counted:
            self.settings.count("cuts")
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass

    def send(self, data, kind=None):
        with self.send_lock:
            if not self.alive:
                return
            delay = self.settings.stall_until - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            cut_half = False
            if kind == DATA and self.settings.cut_every:
                self.data_since_cut += len(data)
                cut_half = self.data_since_cut >= self.settings.cut_every
            try:
                if cut_half:
                    self.sock.sendall(data[: len(data) // 2])
                    self.cut()
                    return
                split = self.settings.split
                if 0 < split < len(data):
                    # Two writes with a pause between, so that the client reads the frame in two parts.
                    self.sock.sendall(data[:split])
                    time.sleep(0.0005)
                    self.sock.sendall(data[split:])
                else:
                    self.sock.sendall(data)
            except OSError:
                self.alive = False


class Session:
    def __init__(self, gateway, ident):
        self.gateway = gateway
        self.ident = ident
        self.lock = threading.RLock()
        self.ticket = b""
        self.previous_ticket = b""
        self.rx = 0
        self.tx = 0
        self.unacked = collections.deque()  # (number, frame, kind), oldest first
        self.conn = None
        self.upstream = None
        self.closed = False

    def rotate_ticket(self):
        self.previous_ticket = self.ticket
        self.ticket = os.urandom(16).hex().encode()
        self.gateway.settings.count("tickets_issued")
        with self.gateway.lock:
            self.gateway.issued.add(self.ticket)
        return self.ticket

    def send_channel(self, kind, payload):
        with self.lock:
            if self.closed:
                return
            self.tx += 1
            data = frame(kind, struct.pack("<I", self.tx) + payload)
            self.unacked.append((self.tx, data, kind))
            conn = self.conn
            if conn is not None:
                conn.send(data, kind)

    def acknowledged(self, seq):
        with self.lock:
            self.drop_through(seq)

    def drop_through(self, seq):
        while self.unacked and self.unacked[0][0] <= seq:
            self.unacked.popleft()

    def attach(self, conn, peer_received, answer):
        """Takes a new transport: answers it, then replays what the client has not seen."""
        with self.lock:
            old = self.conn
            self.conn = conn
            if old is not None and old is not conn:
                old.cut(counted=False)
            self.drop_through(peer_received)
            conn.send(answer)
            # Replayed data counts towards the next cut too.
            for _, data, kind in self.unacked:
                conn.send(data, kind)

    def detach(self, conn):
        with self.lock:
            if self.conn is conn:
                self.conn = None

    def end(self, reason, conn=None):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            target = conn or self.conn
            if target is not None:
                target.send(frame(CLOSE, struct.pack("<H", reason)))
            if self.upstream is not None:
                try:
                    self.upstream.close()
                except OSError:
                    pass
        self.gateway.settings.count("closes")
        self.gateway.forget(self)

    def connect_upstream(self, target):
        host, _, port = target.rpartition(":")
        status = 0
        # Only loopback targets: the gateway relays to the named port of this machine.
        if host not in ("127.0.0.1", "localhost") or not port.isdigit():
            status = 10065
        else:
            try:
                self.upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
                self.upstream.settimeout(None)
            except OSError:
                status = 10061
        self.send_channel(CONNECT_RESULT, struct.pack("<I", status))
        if status == 0:
            threading.Thread(target=self.pump_upstream, daemon=True).start()

    def pump_upstream(self):
        upstream = self.upstream
        while True:
            try:
                data = upstream.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.send_channel(CHANNEL_CLOSE, struct.pack("<I", 0))
                return
            self.gateway.settings.count("bytes_down", len(data))
            for start in range(0, len(data), MAX_DATA):
                self.send_channel(DATA, data[start:start + MAX_DATA])

    def on_channel(self, kind, payload):
        (seq,) = struct.unpack_from("<I", payload)
        body = payload[4:]
        with self.lock:
            if seq <= self.rx:
                self.gateway.settings.count("duplicates")
                return
            if seq != self.rx + 1:
                raise ValueError("sequence gap")
            self.rx = seq
        if kind == CONNECT:
            self.connect_upstream(body.decode("ascii", "replace"))
        elif kind == DATA:
            self.gateway.settings.count("bytes_up", len(body))
            if self.upstream is not None:
                self.upstream.sendall(body)
        elif kind == CHANNEL_CLOSE:
            if self.upstream is not None:
                try:
                    self.upstream.shutdown(socket.SHUT_WR)
                except OSError:
                    pass


class Gateway:
    def __init__(self, ticket, tls):
        self.settings = Settings()
        self.initial_ticket = ticket
        self.tls = tls
        self.sessions = {}
        self.lock = threading.Lock()
        self.next_id = 1
        self.connections = set()
        self.issued = set()  # a new session is admitted with the configured ticket or one issued here
        self.port = 0
        self.listener = None  # the client port's listening socket; None while connections are refused

    def forget(self, session):
        with self.lock:
            self.sessions.pop(session.ident, None)

    def take_refusal(self):
        with self.settings.lock:
            reason, self.settings.refuse = self.settings.refuse, None
            return reason

    def serve_client(self, raw):
        log("client connects")
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            sock = self.tls.wrap_socket(raw, server_side=True) if self.tls else raw
        except (OSError, ssl.SSLError):
            raw.close()
            return
        conn = ClientConnection(sock, self.settings)
        with self.lock:
            self.connections.add(conn)
        session = None
        pending = b""
        try:
            while conn.alive:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                pending += chunk
                acked = False
                while len(pending) >= 3:
                    kind, length = struct.unpack_from("<BH", pending)
                    if len(pending) < 3 + length:
                        break
                    payload, pending = pending[3:3 + length], pending[3 + length:]
                    session, stop = self.on_frame(conn, session, kind, payload)
                    if stop:
                        return
                    acked = acked or kind >= CONNECT
                if acked and session is not None and not session.closed:
                    conn.send(frame(ACK, struct.pack("<I", session.rx)))
        except (OSError, ValueError, struct.error, ssl.SSLError) as error:
            log("connection ends: %r" % (error,))
        finally:
            if session is not None:
                session.detach(conn)
            conn.cut(counted=False)
            with self.lock:
                self.connections.discard(conn)

    def is_current(self, ticket):
        """Whether the ticket is the latest one of a session that is still open."""
        with self.lock:
            sessions = list(self.sessions.values())
        return any(session.ticket == ticket for session in sessions)

    def on_frame(self, conn, session, kind, payload):
        """Answers the new session (or None) and whether the connection ends."""
        if self.settings.log_frames:
            log("frame %d of %d bytes" % (kind, len(payload)))
        if kind == OPEN:
            self.settings.count("opens")
            (length,) = struct.unpack_from("<H", payload)
            ticket = payload[2:2 + length]
            refusal = self.take_refusal()
            with self.lock:
                known = ticket == self.initial_ticket or ticket in self.issued
            if refusal is not None or not known:
                self.settings.count("refusals")
                conn.send(frame(CLOSE, struct.pack("<H", refusal if refusal is not None else REASON_BAD_TICKET)))
                return None, True
            with self.lock:
                session = Session(self, self.next_id)
                self.next_id += 1
                self.sessions[session.ident] = session
            issued = session.rotate_ticket()
            session.attach(conn, 0, frame(ACCEPT, struct.pack("<I", session.ident) + ticket_field(issued)))
            self.settings.count("accepts")
            return session, False
        if kind == RESUME:
            ident, received, length = struct.unpack_from("<IIH", payload)
            ticket = payload[10:10 + length]
            with self.lock:
                found = self.sessions.get(ident)
            refusal = self.take_refusal()
            reason = refusal
            if reason is None and found is None:
                reason = REASON_NO_SESSION
            elif reason is None and not self.is_current(ticket):
                reason = REASON_BAD_TICKET
                with self.lock:
                    known = ticket in self.issued
                log("resumption of session %d refused: it brought %s" % (
                    ident, "the ticket before its latest" if ticket == found.previous_ticket
                    else "an older ticket issued here" if known else "a ticket never issued"))
            if reason is not None:
                self.settings.count("refusals")
                if found is not None and refusal is not None:
                    found.end(reason, conn)
                else:
                    conn.send(frame(CLOSE, struct.pack("<H", reason)))
                return None, True
            issued = found.rotate_ticket()
            found.attach(conn, received, frame(RESUMED, struct.pack("<I", found.rx) + ticket_field(issued)))
            self.settings.count("resumes")
            return found, False
        if session is None:
            raise ValueError("no session")
        if kind == ACK:
            session.acknowledged(struct.unpack_from("<I", payload)[0])
        elif kind == CLOSE:
            # Whatever its reason, the client's close is answered with a close of reason 0.
            session.end(0, conn)
            return session, False
        elif kind >= CONNECT:
            session.on_channel(kind, payload)
        else:
            raise ValueError("unexpected frame")
        return session, False

    def command(self, line):
        words = line.split()
        if not words:
            return "error empty"
        name, args = words[0], words[1:]
        if name == "cut":
            with self.lock:
                targets = list(self.connections)
            for conn in targets:
                conn.cut()
        elif name == "cut-every":
            self.settings.cut_every = int(args[0])
        elif name == "stall":
            self.settings.stall_until = time.monotonic() + int(args[0]) / 1000.0
        elif name == "split":
            self.settings.split = int(args[0])
        elif name == "refuse":
            self.settings.refuse = int(args[0])
        elif name == "close":
            with self.lock:
                targets = list(self.sessions.values())
            for session in targets:
                session.end(int(args[0]))
        elif name == "listen" and args and args[0] in ("on", "off"):
            self.set_listening(args[0] == "on")
        elif name == "log-frames" and args and args[0] in ("on", "off"):
            self.settings.log_frames = args[0] == "on"
        elif name == "stats":
            with self.settings.lock:
                counters = dict(self.settings.counters)
            with self.lock:
                counters["sessions"] = len(self.sessions)
            return json.dumps(counters)
        else:
            return "error unknown command"
        return "ok"

    def set_listening(self, on):
        with self.lock:
            if on and self.listener is None:
                self.listener = listen(self.port)
                threading.Thread(target=accept_forever, args=(self.listener, self.serve_client), daemon=True).start()
            elif not on and self.listener is not None:
                # The shutdown ends the accept that waits on it and stops the port listening at once.
                try:
                    self.listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.listener.close()
                self.listener = None

    def serve_control(self, raw):
        with raw, raw.makefile("rw", newline="\n") as stream:
            for line in stream:
                stream.write(self.command(line.strip()) + "\n")
                stream.flush()


def listen(port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(64)
    return server


def accept_forever(server, handler):
    while True:
        try:
            raw, _ = server.accept()
        except OSError:
            return  # the listener was closed
        threading.Thread(target=handler, args=(raw,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--control-port", type=int, required=True)
    parser.add_argument("--ticket", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    options = parser.parse_args()
    tls = None
    if options.tls:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(options.tls[0], options.tls[1])
    gateway = Gateway(options.ticket.encode(), tls)
    control = listen(options.control_port)
    threading.Thread(target=accept_forever, args=(control, gateway.serve_control), daemon=True).start()
    gateway.port = options.port
    gateway.set_listening(True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
