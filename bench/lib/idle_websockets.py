#!/usr/bin/env python3
"""Holds idle WebSockets open on a server.

Usage: idle_websockets.py PORT TARGET COUNT

Opens COUNT WebSockets to GET TARGET on 127.0.0.1:PORT, one after the other,
and reads each one's handshake answer, so the server has taken every socket
when this prints "open". Then sends nothing and keeps them open until its
standard input ends. Exits 1 when a handshake is not answered with 101, or
when the server closed a socket meanwhile (a server may switch to WebSocket
first and drop a socket it has no use for afterwards).
"""
import base64
import os
import socket
import sys


def open_socket(port, target):
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    conn.sendall((f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            sys.exit(f"the server closed a socket during its handshake: {head[:80]!r}")
        head += chunk
    status_line = head.split(b"\r\n", 1)[0]
    if not status_line.startswith(b"HTTP/1.1 101"):
        sys.exit(f"no switch to WebSocket: {status_line!r}")
    return conn


def closed_by_server(conn):
    conn.setblocking(False)
    try:
        return conn.recv(4096, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    port, target, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    sockets = [open_socket(port, target) for _ in range(count)]
    print("open", flush=True)
    sys.stdin.read()
    closed = sum(closed_by_server(conn) for conn in sockets)
    for conn in sockets:
        conn.close()
    if closed:
        sys.exit(f"the server closed {closed} of the {count} sockets")


if __name__ == "__main__":
    main()
