# A TLS relay that speaks the client's SOCKS5 exchange inside the tunnel: it takes the greeting and the CONNECT
# request, writes the request it got to a file, and sends the reply with the first data of the destination behind it
# in one TLS write. Usage: socks5-relay.py PORT CERT KEY REQUEST-FILE
import socket
import ssl
import sys

port, cert, key, request_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(4)


def exactly(connection, count):
    data = b""
    while len(data) < count:
        more = connection.recv(count - len(data))
        if not more:
            raise EOFError
        data += more
    return data


while True:
    plain, _ = listener.accept()
    try:
        connection = context.wrap_socket(plain, server_side=True)
        greeting = exactly(connection, 4)
        connection.sendall(b"\x05\x00" if greeting == b"\x05\x02\x00\x80" else b"\x05\xff")
        head = exactly(connection, 5)
        request = head + exactly(connection, head[4] + 2)
        with open(request_file, "wb") as out:
            out.write(request)
        connection.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50" + b"first bytes behind the reply")
        connection.recv(1)
        connection.close()
    except (EOFError, OSError, ssl.SSLError):
        plain.close()
