#!/usr/bin/env python3
"""The benchmark's peers on loopback: a plain source and a TLS source, each sending the same number of bytes to
every connection and closing. Prints "plain PORT" and "tls PORT" once both listen, then serves until killed.

Usage: servers.py BYTES CERT KEY
"""
import socket
import ssl
import sys
import threading

CHUNK = bytes(range(256)) * 256  # 64 KiB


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


def listen():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    return listener


def main():
    size, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    plain, secure = listen(), listen()
    for listener, wrap in ((plain, None), (secure, context)):
        threading.Thread(target=serve, args=(listener, size, wrap), daemon=True).start()
    print(f"plain {plain.getsockname()[1]}", flush=True)
    print(f"tls {secure.getsockname()[1]}", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
