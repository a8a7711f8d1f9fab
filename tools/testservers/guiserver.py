#!/usr/bin/env python3
"""Gui server for the tests of the client's gui-server connector.

Listens on 127.0.0.1 at a free port and prints "PORT <n>". The client connects and registers
("POST register HTTP/1.0" with the parole as body); the server sends no answer to that. From
then on the server sends requests and reads one answer for each. What to send is read from
standard input, one JSON object per line:

  {"request": "<body>"}            a request with Content-length, then wait for its answer
  {"request": "<body>", "stop_reading": true}
                                   the request, then read nothing more on this connection: a
                                   large answer fills the receive window and the client's
                                   write stalls ("stalled" event once the request is out)
  {"raw": "<bytes>", "answers": n} send bytes as they stand, then wait for n answers
  {"sign": {"size": n, "byte": b, "width": w, "line_end": "\r\n", "before": "<!DOCTYPE r>",
            "after": "</html>", "no_length": true}}
                                   a digitalsignature request over n bytes of value b, made
                                   here, so that the test's process holds no copy of it to be
                                   mistaken for the client's: its Base64 text in lines of w
                                   characters, each but the last followed by line_end ("\n"
                                   unless given), the text before and after the request element
                                   as given (none unless given); with no_length its head has no
                                   Content-length but Content-type text/html, so that the
                                   request ends at "</html>". Then its answer is waited for,
                                   whose event carries no message or body (the answered document
                                   would stand in the test's process), only their lengths
  {"close": true}                  close the connection and accept the next one
  {"await_close": true}            wait until the client closes the connection (as it does
                                   when a renewed logon replaces its connector), then accept
                                   the next one, which registers again

Every event is printed as one JSON line on standard output: {"event": "register", "message":
<the whole register message>, "parole": ...}, {"event": "answer", "message": ..., "body": ...},
{"event": "closed"} when the client closed the connection. All texts are Latin-1. With --cert
and --key the port speaks TLS.

With --card-key PEM (repeatable) the answer to a "digitalsignature" request is checked: the
answer event then carries "verified" (the signature over SHA-1 of the requested document is
one of these keys' PKCS #1 type-1 block, with or without the digest info) and
"document_matches" (the answer's Base64 document is the requested one).
"""

import argparse
import base64
import binascii
import json
import sys
import xml.etree.ElementTree as ElementTree

from testserver_common import listen, read_http_message, signature_ok, tls_accept, tls_context

CARD_KEYS = []


def emit(record):
    print(json.dumps(record), flush=True)


def requested_document(body):
    """The bytes a digitalsignature request asks to sign; None for any other request."""
    try:
        root = ElementTree.fromstring(body.decode("latin-1"))
    except ElementTree.ParseError:
        return None
    if root.findtext("name") != "digitalsignature":
        return None
    text = root.findtext("params/document") or ""
    try:
        return b"".join(base64.b64decode(line, validate=True) for line in text.split("\n"))
    except (binascii.Error, ValueError):
        return None


def signature_request(spec):
    """The head and body of a "sign" command's request."""
    text = base64.b64encode(bytes([spec["byte"]]) * spec["size"])
    width = spec["width"]
    lines = spec.get("line_end", "\n").encode("latin-1").join(
        text[at:at + width] for at in range(0, len(text), width))
    body = (spec.get("before", "").encode("latin-1") +
            b"<request><name>digitalsignature</name><params><document>" + lines +
            b"</document></params></request>" + spec.get("after", "").encode("latin-1"))
    if spec.get("no_length"):
        return b"POST request HTTP/1.0\r\nContent-type: text/html\r\n\r\n", body
    return (b"POST request HTTP/1.0\r\nContent-length: %d\r\nContent-type: text/xml\r\n\r\n"
            % len(body)), body


def check_signature(record, document, body):
    """Adds the signature check of an answer to a digitalsignature request to its record."""
    record["verified"] = False
    record["document_matches"] = False
    try:
        root = ElementTree.fromstring(body.decode("latin-1"))
    except ElementTree.ParseError:
        return
    if root.findtext("success") != "1":
        return
    answered = root.findtext("data/document") or ""
    try:
        record["document_matches"] = base64.b64decode(
            "".join(answered.split("\n")), validate=True) == document
    except (binascii.Error, ValueError):
        pass
    signature = root.findtext("data/signature") or ""
    record["verified"] = any(signature_ok(key, signature, document) for key in CARD_KEYS)


def await_close(conn):
    while True:
        try:
            if not conn.recv(65536):
                return
        except OSError:
            return


def serve(conn):
    message, pending, head_end = read_http_message(conn, b"")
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
        if command.get("await_close"):
            await_close(conn)
            emit({"event": "closed"})
            return
        document = None
        quiet = False
        if "sign" in command:
            head, body = signature_request(command["sign"])
            if CARD_KEYS:
                document = requested_document(body)
            # One write, so that the client's first read holds the head and the start of the
            # document.
            conn.sendall(head + body)
            answers = 1
            quiet = True
        elif "request" in command:
            body = command["request"].encode("latin-1")
            if CARD_KEYS:
                document = requested_document(body)
            conn.sendall(b"POST request HTTP/1.0\r\nContent-length: %d\r\n"
                         b"Content-type: text/xml\r\n\r\n" % len(body) + body)
            answers = 1
            if command.get("stop_reading"):
                emit({"event": "stalled"})
                answers = 0
        else:
            conn.sendall(command["raw"].encode("latin-1"))
            answers = command.get("answers", 0)
        for _ in range(answers):
            message, pending, head_end = read_http_message(conn, pending)
            if message is None:
                emit({"event": "closed"})
                return
            if quiet:
                record = {"event": "answer", "length": len(message),
                          "body_length": len(message) - head_end}
            else:
                record = {"event": "answer", "message": message.decode("latin-1"),
                          "body": message[head_end:].decode("latin-1")}
            if document is not None:
                check_signature(record, document, message[head_end:])
            emit(record)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--card-key", action="append", default=[],
                        help="public key (PEM) that may have signed a document")
    args = parser.parse_args()
    if args.card_key:
        from cryptography.hazmat.primitives import serialization
        for path in args.card_key:
            with open(path, "rb") as f:
                CARD_KEYS.append(serialization.load_pem_public_key(f.read()))
    listener = listen(4)
    context = tls_context(args.cert, args.key)
    print("PORT", listener.getsockname()[1], flush=True)
    while True:
        conn = tls_accept(listener.accept()[0], context)
        if conn is None:
            continue
        try:
            serve(conn)
        except OSError:
            emit({"event": "closed"})
        finally:
            conn.close()


if __name__ == "__main__":
    sys.exit(main())
