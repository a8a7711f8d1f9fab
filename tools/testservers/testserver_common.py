"""Shared pieces of the test peers: TLS set-up, the reading of one HTTP message and a JSON-lines
log of every request.

A peer listens on 127.0.0.1 at a free port and prints "PORT <n>" once it does. With --cert and
--key one port speaks both plain HTTP and TLS: each connection is looked at before it is read,
and one that opens with a TLS handshake record is wrapped. So a test can reach one address under
both schemes. With --log every request is appended to that file as one JSON object per line:
"method", "path" (the request target), "headers" (name to value) and "body" (Latin-1 text),
plus "tls" (true or false), "at" (time.monotonic() when the request had been read) and
"arrived" (when the request's first bytes reached the system, as the kernel stamped them on
receipt: seconds on the system's real-time clock, see arrival(); the same clock as a tcppeer's
RECEIVED lines, so that the order in which two peers got their data shows however late either
process ran). A body
over LOGGED_BODY bytes is logged as "" with its "size" and "sha256" instead, so that a large
upload neither bloats the log nor slows its readers; a multipart body also gets its "parts", each with "name", "filename" (file parts only), "size",
"sha256" and, up to LOGGED_BODY bytes, "value" (Latin-1 text).
"""

import argparse
import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import struct
import threading
import time

_log_lock = threading.Lock()

# SO_TIMESTAMPNS: the kernel stamps each received segment (SCM_TIMESTAMPNS, a struct timespec
# on the real-time clock).
_SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

# The arrival of the request that the connection's own thread serves.
_connection = threading.local()


def stamp_arrivals(sock):
    """Has the kernel stamp what arrives on sock (set on a listener, its connections inherit it)."""
    sock.setsockopt(socket.SOL_SOCKET, _SO_TIMESTAMPNS, 1)


def arrival(conn):
    """When the next bytes waiting on conn reached the system, in seconds on the real-time clock,
    as the kernel stamped them; waits for them without taking them. For a TLS connection after
    its handshake that is the first record after it, unless the TLS layer has read it already.
    None when the connection ends first or gives no stamp."""
    if isinstance(conn, ssl.SSLSocket) and conn.pending():
        return None
    raw = socket.socket(fileno=os.dup(conn.fileno()))
    try:
        raw.settimeout(conn.gettimeout())
        data, ancillary, _, _ = raw.recvmsg(1, socket.CMSG_SPACE(16), socket.MSG_PEEK)
    except OSError:
        return None
    finally:
        raw.close()
    for level, kind, value in ancillary:
        if data and level == socket.SOL_SOCKET and kind == _SO_TIMESTAMPNS and len(value) >= 16:
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            return seconds + nanoseconds / 1e9
    return None

LOGGED_BODY = 1 << 20


def tls_context(cert, key, minimum_version=None):
    """The server side of TLS with the certificate and key; None without a certificate."""
    if not cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if minimum_version is not None:
        context.minimum_version = minimum_version
    context.load_cert_chain(cert, key)
    return context


def tls_accept(conn, context):
    """An accepted connection after the handshake, as is without a context; None, with the
    connection closed, when the handshake fails."""
    if context is None:
        return conn
    try:
        return context.wrap_socket(conn, server_side=True)
    except (OSError, ssl.SSLError):
        conn.close()
        return None


def serve_and_close(conn, handle):
    """handle(conn), then the connection closed whatever happened: a peer that goes away or a
    request that cannot be read ends the exchange quietly."""
    try:
        handle(conn)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(backlog, port=0):
    """A socket listening on 127.0.0.1 at the port (0: a free one)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(backlog)
    return listener


def read_http_message(conn, pending=b"", limit=None):
    """One HTTP message framed by Content-length, read from conn after the bytes in pending.

    Returns (message, rest, body_start): the message's bytes, the bytes read beyond it and where
    its body starts. When the peer closes before the message is whole, or more than limit bytes
    came without it, message is None and rest holds what was read."""
    data = pending
    while True:
        for sep in (b"\r\n\r\n", b"\n\n"):
            end = data.find(sep)
            if end >= 0:
                length = 0
                for line in data[:end].splitlines()[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip() or b"0")
                total = end + len(sep) + length
                if len(data) >= total:
                    return data[:total], data[total:], end + len(sep)
                break
        if limit is not None and len(data) > limit:
            return None, data, 0
        chunk = conn.recv(65536)
        if not chunk:
            return None, data, 0
        data += chunk


def multipart_parts(body, content_type):
    """The parts of a multipart body as the log records them; [] for any other body."""
    found = re.search(r'boundary="?([^";]+)"?', content_type or "")
    if not (content_type or "").lower().startswith("multipart/") or not found:
        return []
    pieces = (b"\r\n" + body).split(b"\r\n--" + found.group(1).encode("latin-1"))
    parts = []
    for piece in pieces[1:-1]:
        head, _, data = piece[2:].partition(b"\r\n\r\n")
        part = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        for key, pattern in (("name", rb'; name="([^"]*)"'), ("filename", rb'; filename="([^"]*)"')):
            match = re.search(pattern, head)
            if match:
                part[key] = match.group(1).decode("latin-1")
        if len(data) <= LOGGED_BODY:
            part["value"] = data.decode("latin-1")
        parts.append(part)
    return parts


def add_common_arguments(parser: argparse.ArgumentParser):
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")


class LoggingHandler(http.server.BaseHTTPRequestHandler):
    """Base of a peer's handler: read_body() and log_request_record() for every request."""

    protocol_version = "HTTP/1.0"
    log_path = None

    def read_body(self):
        length = int(self.headers.get("Content-length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def log_request_record(self, body=b""):
        if not self.log_path:
            return
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {name: value for name, value in self.headers.items()},
            "body": body.decode("latin-1") if len(body) <= LOGGED_BODY else "",
            "tls": isinstance(self.connection, ssl.SSLSocket),
            "at": time.monotonic(),
            "arrived": getattr(_connection, "arrived", None) or time.time(),
        }
        if len(body) > LOGGED_BODY:
            record["size"] = len(body)
            record["sha256"] = hashlib.sha256(body).hexdigest()
        parts = multipart_parts(body, self.headers.get("Content-type"))
        if parts:
            record["parts"] = parts
        with _log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")

    def send_page(self, body, content_type="text/html; charset=utf-8", status=200, headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-type", content_type)
        self.send_header("Content-length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls_context = None

    # Plain or TLS is told by the first byte, in the connection's own thread: a browser opens
    # connections ahead of use that stay silent, and waiting for them in the accepting thread
    # would hold up every other client.
    def finish_request(self, request, client_address):
        _connection.arrived = None
        stamp_arrivals(request)
        if self.tls_context is not None:
            request.settimeout(10)
            try:
                first = request.recv(1, socket.MSG_PEEK)
            except OSError:
                first = b""
            if first == b"\x16":
                tls = tls_accept(request, self.tls_context)
                if tls is None:
                    return
                # The request is the first record after the handshake.
                tls.settimeout(10)
                _connection.arrived = arrival(tls)
                tls.settimeout(None)
                try:
                    super().finish_request(tls, client_address)
                finally:
                    self.shutdown_request(tls)
                return
        request.settimeout(10)
        _connection.arrived = arrival(request)
        request.settimeout(None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def serve(handler, args):
    handler.log_path = args.log
    server = _Server(("127.0.0.1", 0), handler)
    stamp_arrivals(server.socket)
    server.tls_context = tls_context(args.cert, args.key)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


def signature_ok(public_key, signature_hex, data):
    """True when the hex signature is the card's RSA signature over SHA-1 of the data: PKCS #1
    type 1, with or without the digest info (the digest stands at the end)."""
    numbers = public_key.public_numbers()
    k = (numbers.n.bit_length() + 7) // 8
    try:
        value = int(signature_hex, 16)
    except ValueError:
        return False
    if len(signature_hex) != 2 * k or value >= numbers.n:
        return False
    block = pow(value, numbers.e, numbers.n).to_bytes(k, "big")
    return block.startswith(b"\x00\x01") and block.endswith(hashlib.sha1(data).digest())
