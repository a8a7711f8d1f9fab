#!/usr/bin/env python3
"""Gui server for the tests of the client's gui-server connector.

Listens on 127.0.0.1 at a free port and prints "PORT <n>". The client connects and registers
("POST register HTTP/1.0" with the parole as body); the server sends no answer to that. From
then on the server sends requests and reads one answer for each. What to send is read from
standard input, one JSON object per line:

  {"request": "<body>"}            a request with Content-length, then wait for its answer
  {"raw": "<bytes>", "answers": n} send bytes as they stand, then wait for n answers
  {"close": true}                  close the connection and accept the next one

Every event is printed as one JSON line on standard output: {"event": "register", "message":
<the whole register message>, "parole": ...}, {"event": "answer", "message": ..., "body": ...},
{"event": "closed"} when the client closed the connection. All texts are Latin-1. With --cert
and --key the port speaks TLS.
"""

import argparse
import json
import socket
import ssl
import sys


def emit(record):
    print(json.dumps(record), flush=True)


def read_message(conn, pending):
    """One HTTP message framed by Content-length; returns (message, rest) or (None, rest)."""
    data = pending
    while True:
        for sep in (b"\r\n\r\n", b"\n\n"):
            end = data.find(sep)
            if end >= 0:
                head = data[:end]
                length = 0
                for line in head.splitlines()[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                total = end + len(sep) + length
                if len(data) >= total:
                    return data[:total], data[total:], end + len(sep)
                break
        chunk = conn.recv(65536)
        if not chunk:
            return None, data, 0
        data += chunk


def serve(conn):
    message, pending, head_end = read_message(conn, b"")
    if message is None:
        emit({"event": "closed"})
        return
    emit({"event": "register", "message": message.decode("latin-1"),
          "parole": message[head_end:].decode("latin-1")})
    for line in sys.stdin:
        command = json.loads(line)
        if command.get("close"):
            conn.close()
            return
        if "request" in command:
            body = command["request"].encode("latin-1")
            conn.sendall(b"POST request HTTP/1.0\r\nContent-length: %d\r\n"
                         b"Content-type: text/xml\r\n\r\n" % len(body) + body)
            answers = 1
        else:
            conn.sendall(command["raw"].encode("latin-1"))
            answers = command.get("answers", 0)
        for _ in range(answers):
            message, pending, head_end = read_message(conn, pending)
            if message is None:
                emit({"event": "closed"})
                return
            emit({"event": "answer", "message": message.decode("latin-1"),
                  "body": message[head_end:].decode("latin-1")})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    print("PORT", listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                continue
        try:
            serve(conn)
        except OSError:
            emit({"event": "closed"})
        finally:
            conn.close()


if __name__ == "__main__":
    sys.exit(main())
