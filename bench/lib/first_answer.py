#!/usr/bin/env python3
"""Time from exec to the first 200 answer of a server.

Usage: first_answer.py PORT PATH -- COMMAND...

Starts COMMAND, asks GET PATH on 127.0.0.1:PORT until the answer is 200,
prints the milliseconds since the start, then ends the server (SIGTERM) and
waits for it. Exits 1 when no 200 came within 10 seconds.
"""
import signal
import socket
import subprocess
import sys
import time


def answers_200(port, path):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as conn:
            conn.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
            return conn.recv(16).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[2] != "--":
        sys.exit(__doc__)
    port, path, command = int(args[0]), args[1], args[3:]
    started = time.monotonic()
    server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - started < 10:
            if answers_200(port, path):
                print(f"{(time.monotonic() - started) * 1000:.1f}")
                return 0
            if server.poll() is not None:
                break
            time.sleep(0.0005)
        return 1
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
