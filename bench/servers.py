#!/usr/bin/env python3
"""The benchmark's peers on loopback, each source sending its bytes to every connection and closing: a plain source
and a TLS source of BYTES each, a plain source of PROXIED bytes for the proxy rows, and a plain source of SMALL bytes
for the gateway row with a plain relay to it. The relay writes what it forwards in pieces of a gateway frame (1500
bytes), as the KPX gateway does, so that the two compare at the same write size. Prints "plain PORT", "tls PORT",
"proxied PORT", "small PORT" and "relay PORT" once all listen, then serves until killed.

Usage: servers.py BYTES PROXIED SMALL CERT KEY
"""
import socket
import ssl
import sys
import threading

CHUNK = bytes(range(256)) * 256  # 64 KiB
FRAME = 1500  # a whole frame of the gateway: its head, sequence number and up to 1493 data bytes


def serve(listener, size, wrap):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=send, args=(connection, size, wrap), daemon=True).start()


def send(connection, size, wrap):
    try:
        if wrap is not None:
            connection = wrap.wrap_socket(connection, server_side=True)
        left = size
        while left > 0:
            piece = CHUNK[: min(left, len(CHUNK))]
            connection.sendall(piece)
            left -= len(piece)
        if wrap is not None:
            connection.unwrap()
    except (OSError, ssl.SSLError):
        pass
    finally:
        connection.close()


def relay(client, port):
    try:
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with socket.create_connection(("127.0.0.1", port)) as upstream:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                for start in range(0, len(data), FRAME):
                    client.sendall(data[start:start + FRAME])
    except OSError:
        pass
    finally:
        client.close()


def serve_relay(listener, port):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=relay, args=(connection, port), daemon=True).start()


def listen():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    return listener


def main():
    size, proxied_size, small_size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    cert, key = sys.argv[4], sys.argv[5]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    plain, secure, proxied, small, relayed = listen(), listen(), listen(), listen(), listen()
    sources = ((plain, size, None), (secure, size, context), (proxied, proxied_size, None), (small, small_size, None))
    for listener, length, wrap in sources:
        threading.Thread(target=serve, args=(listener, length, wrap), daemon=True).start()
    threading.Thread(target=serve_relay, args=(relayed, small.getsockname()[1]), daemon=True).start()
    names = (("plain", plain), ("tls", secure), ("proxied", proxied), ("small", small), ("relay", relayed))
    for name, listener in names:
        print(f"{name} {listener.getsockname()[1]}", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
