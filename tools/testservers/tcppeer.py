#!/usr/bin/env python3
"""Loopback peer for the connection tests.

Listens on 127.0.0.1 at a free port (or at --port), prints "PORT <n>" on its first line, and serves every
accepted connection in a thread of its own until it is ended. With --cert/--key it speaks TLS.

modes:
  echo       send back whatever arrives
  send       send the payload, then keep the connection open until the client closes it
  sendclose  send the payload, then close (with --notify a TLS close comes first)
  silent     read nothing, send nothing, keep the connection open
  pieces     send each --piece, with --delay seconds before every piece after the first
  record     read until the client closes, then print "RECEIVED <monotonic time> <hex bytes>
             <arrival>", the arrival being when the first bytes after the handshake reached the
             system, on the real-time clock as the kernel stamped them (testserver_common.arrival);
             what begins with "mark " is a test's mark, printed only once every connection
             accepted before it has ended: the lines before it hold all those

With --handshake-delay S a TLS peer waits S seconds after accepting a connection, then prints
"HANDSHAKE <monotonic time>" and begins the handshake: nothing the client sends after its
handshake can have left it before that time (time.monotonic, the system's monotonic clock).

The payload is --text, or with --size N a generated message of N bytes whose last line is
"END" (--no-end leaves that line out, so the message never completes).
"""

import argparse
import socket
import ssl
import sys
import threading
import time

from testserver_common import arrival, serve_and_close, stamp_arrivals, tls_accept, tls_context


_print_lock = threading.Lock()
# Connections are numbered as they are accepted; those not yet ended are open.
_accept_lock = threading.Lock()
_ended = threading.Condition()
_accepted = 0
_open = set()


def say(line):
    """One line of output whole: the connections' threads print side by side."""
    with _print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def message(size, with_end):
    """Lines of 64 bytes cut to size; must match the generator of the C++ tests."""
    if not with_end:
        return pattern(size)
    return pattern(size - 5) + b"\nEND\n"


def pattern(length):
    cycle = b"".join(bytes([ord("a") + i]) * 63 + b"\n" for i in range(26))
    return (cycle * (length // len(cycle) + 1))[:length]


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def accept(server):
    """The next connection and its number, in the order of the listener's queue."""
    global _accepted
    with _accept_lock:
        accepted = server.accept()[0]
        with _ended:
            number = _accepted
            _accepted += 1
            _open.add(number)
    return accepted, number


def ended(number):
    with _ended:
        _open.discard(number)
        _ended.notify_all()


def serve(conn, args, payload, number):
    try:
        serve_and_close(conn, lambda c: exchange(c, args, payload, number))
    finally:
        ended(number)


def exchange(conn, args, payload, number):
    if args.mode == "echo":
        while True:
            data = conn.recv(65536)
            if not data:
                break
            conn.sendall(data)
    elif args.mode in ("send", "sendclose"):
        conn.sendall(payload)
        if args.mode == "sendclose":
            if args.notify and isinstance(conn, ssl.SSLSocket):
                conn.unwrap()
            return
        while conn.recv(65536):
            pass
    elif args.mode == "silent":
        threading.Event().wait()
    elif args.mode == "record":
        arrived = arrival(conn) or time.time()
        data = b""
        while True:
            block = conn.recv(65536)
            if not block:
                break
            data += block
        if data.startswith(b"mark "):
            with _ended:
                _ended.wait_for(lambda: min(_open) == number)
        say("RECEIVED %.6f %s %.6f" % (time.monotonic(), data.hex(), arrived))
    elif args.mode == "pieces":
        for index, piece in enumerate(args.piece):
            if index:
                time.sleep(args.delay)
            conn.sendall(unescape(piece))
        while conn.recv(65536):
            pass


def accept_loop(server, args, payload, context):
    while True:
        accepted, number = accept(server)
        if context is not None and args.handshake_delay > 0:
            time.sleep(args.handshake_delay)
            say("HANDSHAKE %.6f" % time.monotonic())
        conn = tls_accept(accepted, context)
        if conn is None:
            ended(number)
            continue
        threading.Thread(target=serve, args=(conn, args, payload, number), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["echo", "send", "sendclose", "silent", "pieces",
                                         "record"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--text", default="")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--no-end", action="store_true")
    parser.add_argument("--notify", action="store_true")
    parser.add_argument("--piece", action="append", default=[])
    parser.add_argument("--delay", type=float, default=0.2)
    parser.add_argument("--handshake-delay", type=float, default=0.0)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    payload = message(args.size, not args.no_end) if args.size else unescape(args.text)
    context = tls_context(args.cert, args.key)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.port:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(64)
    stamp_arrivals(server)
    print("PORT %d" % server.getsockname()[1], flush=True)
    # Handshakes run in the accepting thread; a slow client must not hold up the others.
    threads = [threading.Thread(target=accept_loop, args=(server, args, payload, context),
                                daemon=True) for _ in range(8)]
    for thread in threads:
        thread.start()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
