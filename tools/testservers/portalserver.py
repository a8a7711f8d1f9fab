#!/usr/bin/env python3
"""Test portal of the session-id exchange: "getsessionid1" in its two steps on one connection and
"finishSession".

Listens on 127.0.0.1 (TLS with --cert/--key) and prints "PORT <n>". Bodies are hex text in the
RSA transfer format: the padded stream in pieces of 255 bytes, each behind a 0x80 byte, raised to
the portal key's private exponent (answers) or read with it (requests). Triple DES is two-key
ECB under the session key that the client sends in its first request.

The card's signature over SHA-1 of the challenge is checked with the public key given for the
card's serial number (--card SERIAL=PEM, repeatable; any of the
keys may have signed); an unknown card is refused with Error 284, a wrong
signature with Error 281. --log FILE receives one JSON object per message on the wire:
{"dir": "in"|"out", "step": ..., "hex": the message bytes as hex}, plus the decoded values
("random", "sessionkey", "challenge", the finishSession "document") for the tests' own checks,
and per answered request {"step": "work", "request": ..., "ms": ...}: the portal's own time from
the request read in full to its answer sent.

The shared HTTP handler of the other peers does not fit here: it refuses the second request's
lower-case "http/1.0", ends an HTTP/1.0 connection after one answer, and logs parsed requests,
where the tests need the bytes on the wire.
"""

import argparse
import json
import os
import re
import sys
import threading
import time
from xml.sax.saxutils import escape

from cryptography.hazmat.primitives import serialization
from testserver_common import (add_common_arguments, listen, read_http_message, serve_and_close,
                               signature_ok, tls_accept, tls_context)
from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older cryptography
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

_log_lock = threading.Lock()


def iso_pad(data: bytes, block: int) -> bytes:
    data += b"\x80"
    return data + b"\x00" * (-len(data) % block)


class PortalKey:
    def __init__(self, path):
        with open(path, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
        numbers = key.private_numbers()
        self.n = numbers.public_numbers.n
        self.d = numbers.d
        self.k = (self.n.bit_length() + 7) // 8

    def encode(self, payload_hex: str) -> str:
        """Transfer encoding with the private exponent (the portal's answers)."""
        data = iso_pad(bytes.fromhex(payload_hex), self.k - 1)
        out = []
        for i in range(0, len(data), self.k - 1):
            block = int.from_bytes(b"\x80" + data[i:i + self.k - 1], "big")
            out.append(pow(block, self.d, self.n).to_bytes(self.k, "big").hex().upper())
        return "".join(out)

    def decode(self, body: str) -> str:
        """Transfer decoding of a client's body; None when it is not in that format."""
        digits = 2 * self.k
        if len(body) < digits or len(body) % digits:
            return None
        kept = b""
        for i in range(0, len(body), digits):
            value = int(body[i:i + digits], 16)
            if value >= self.n:
                return None
            kept += pow(value, self.d, self.n).to_bytes(self.k, "big")[1:]
        text = kept.hex().upper()
        cut = text.rfind("80")
        return None if cut < 0 else text[:cut]


def des_ede(key16: bytes, data: bytes, encrypt: bool) -> bytes:
    cipher = Cipher(TripleDES(key16), modes.ECB())
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


class Options:
    pass


def read_message(conn):
    """One request: (request line, headers with lower-case names, body, raw bytes) or None."""
    raw, _, body_start = read_http_message(conn)
    if raw is None:
        return None
    lines = raw[:body_start].decode("latin-1").rstrip("\r\n").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, raw[body_start:].decode("latin-1"), raw


def answer(status, headers, body=""):
    head = "HTTP/1.0 %s\r\n" % status
    items = list(headers) + [("Content-length", str(len(body)))]
    for name, value in items:
        head += "%s: %s\r\n" % (name, value)
    return (head + "\r\n" + body).encode("latin-1")


class Portal:
    def __init__(self, opts):
        self.opts = opts
        self.connection = threading.local()
        self.key = PortalKey(opts.portal_key)
        self.cards = {}
        for entry in opts.card:
            serial, _, path = entry.partition("=")
            with open(path, "rb") as f:
                key = serialization.load_pem_public_key(f.read())
            self.cards.setdefault(serial.upper(), []).append(key)

    def log(self, record):
        if not self.opts.log:
            return
        with _log_lock, open(self.opts.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")

    def send(self, conn, step, data):
        if self.opts.answer_delay:
            time.sleep(self.opts.answer_delay)
        self.log({"dir": "out", "step": step, "hex": data.hex()})
        conn.sendall(data)
        read_at = getattr(self.connection, "read_at", None)
        if read_at is not None:
            self.log({"step": "work", "request": step, "ms": (time.monotonic() - read_at) * 1000})

    def read(self, conn):
        """read_message, noting when the request was in (each connection has its own thread)."""
        message = read_message(conn)
        self.connection.read_at = time.monotonic()
        return message

    def handle(self, conn):
        message = self.read(conn)
        if message is None:
            return
        line, headers, body, raw = message
        if "registerticket" in line:
            self.register_ticket(body)
            return
        step = "finish" if "finishSession" in line else "first"
        self.log({"dir": "in", "step": step, "line": line, "hex": raw.hex()})
        if step == "finish":
            self.finish(conn, body)
            return
        if self.opts.drop == "first":
            return
        plain = self.key.decode(body)
        if plain is None or len(plain) < 80:
            self.send(conn, "first", answer("400 Bad Request", []))
            return
        client_random, session_key = plain[:32], plain[32:80]
        key16 = bytes.fromhex(session_key)[:16]
        challenge = os.urandom(32)
        self.log({"step": "values", "random": client_random, "sessionkey": session_key,
                  "challenge": challenge.hex().upper()})
        o = self.opts
        if o.first_body == "short":
            payload = des_ede(key16, challenge[:8], True).hex().upper()
        else:
            payload = o.challenge_prefix + des_ede(key16, challenge, True).hex().upper()
        first_body = "ZZ" * 256 if o.first_body == "garbage" else self.key.encode(payload)
        self.send(conn, "first", answer(o.first_status, [], first_body))
        if not o.first_status.startswith("401"):
            return

        message = self.read(conn)
        if message is None:
            return
        line, headers, body, raw = message
        self.log({"dir": "in", "step": "second", "line": line, "hex": raw.hex()})
        if o.drop == "second":
            return
        serial = headers.get("cardserialnumber", "").upper()
        card_keys = self.cards.get(serial)
        error = o.refuse
        if error is None:
            signature = headers.get("data-signature", "")
            if card_keys is None:
                error = "284"
            elif not any(signature_ok(k, signature, challenge) for k in card_keys):
                error = "281"
        if error is not None:
            refusal = [] if error == "none" else [("Error", error)]
            self.send(conn, "second", answer("403 Forbidden", refusal))
            return
        random_text = client_random.swapcase() if o.random_case else client_random
        document = self.session_document(random_text).encode("latin-1")
        encrypted = des_ede(key16, iso_pad(document, 8), True).hex().upper()
        subject = [("SubjectID", o.subject_id), ("SubjectName", o.subject_name),
                   ("SubjectVName", o.subject_vname),
                   ("CertSerialNumber", headers.get("certificate-serialnumber", ""))]
        subject = [(n.lower() if o.lower_headers else n, v) for n, v in subject
                   if n not in o.omit_header]
        self.send(conn, "second", answer("200 OK", subject, self.key.encode(encrypted)))

    def register_ticket(self, body):
        """Notes a ticket the client registers; the client reads no answer."""
        text = body.decode("latin-1") if isinstance(body, bytes) else body
        record = {"step": "registerticket"}
        for name in ("userid", "sessionid", "ticket"):
            match = re.search("<%s>(.*?)</%s>" % (name, name), text)
            record[name] = match.group(1) if match else None
        self.log(record)

    def session_document(self, random_text):
        o = self.opts
        url = escape(o.portal_url)
        return ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                "<portal><response><data>"
                "<random>%s</random><sessionid>%s</sessionid><timestamp>%s</timestamp>"
                "<subjectid>%s</subjectid>"
                "<applications><application><name>startseite</name><profile>"
                "<urls><start>%s</start></urls><start><urls>%s</urls></start>"
                "<basis><urls>%s</urls></basis><logoff>%s/logoff</logoff>"
                "</profile></application>%s</applications>"
                "<guiserver><host>%s</host><port>%s</port><mode>%s</mode></guiserver>"
                "</data></response></portal>"
                % (random_text, escape(o.session_id), escape(o.timestamp), escape(o.subject_id),
                   url, url, url, url, self.more_applications(), escape(o.gui_host), escape(o.gui_port),
                   escape(o.gui_mode)))

    def more_applications(self):
        """One application per --logoff address, each with its address as logoff element, and
        one per --basis address, each with that base address only."""
        return "".join("<application><name>app%d</name><profile><logoff>%s</logoff></profile>"
                       "</application>" % (i + 1, escape(address))
                       for i, address in enumerate(self.opts.logoff)) + "".join(
            "<application><name>base%d</name><profile><basis><urls>%s</urls></basis></profile>"
            "</application>" % (i + 1, escape(address))
            for i, address in enumerate(self.opts.basis))

    def finish(self, conn, body):
        plain = self.key.decode(body)
        document = bytes.fromhex(plain).decode("latin-1") if plain is not None else ""
        self.log({"step": "finish-values", "document": document,
                  "blocks": len(body) // (2 * self.key.k)})
        success = self.opts.finish_success
        if success == "empty-body":
            self.send(conn, "finish", answer("200 OK", []))
            return
        inner = "" if success == "missing" else "<success>%s</success>" % escape(success)
        text = ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><portal><response>%s"
                "</response></portal>" % inner)
        self.send(conn, "finish", answer("200 OK", [], self.key.encode(
            text.encode("latin-1").hex().upper())))


def main():
    parser = argparse.ArgumentParser()
    add_common_arguments(parser)
    parser.add_argument("--portal-key", required=True)
    parser.add_argument("--card", action="append", default=[], help="SERIAL=public key PEM")
    parser.add_argument("--portal-url", default="https://127.0.0.1/portal")
    parser.add_argument("--first-status", default="401 Unauthorized")
    parser.add_argument("--first-body", choices=["ok", "short", "garbage"], default="ok")
    parser.add_argument("--challenge-prefix", default="")
    parser.add_argument("--refuse", help="answer the second request with 403 and this Error "
                        "header ('none': no header)")
    parser.add_argument("--random-case", action="store_true")
    parser.add_argument("--omit-header", action="append", default=[])
    parser.add_argument("--lower-headers", action="store_true")
    parser.add_argument("--subject-id", default="0815")
    parser.add_argument("--subject-name", default="Mustermann")
    parser.add_argument("--subject-vname", default="Erika")
    parser.add_argument("--session-id", default="S-4711")
    parser.add_argument("--timestamp", default="20261212154500")
    parser.add_argument("--gui-host", default="127.0.0.1")
    parser.add_argument("--gui-port", default="4444")
    parser.add_argument("--gui-mode", default="DEFAULT")
    parser.add_argument("--basis", action="append", default=[],
                        help="a further application with only this base address")
    parser.add_argument("--logoff", action="append", default=[],
                        help="a further application with this logoff address")
    parser.add_argument("--drop", choices=["first", "second"],
                        help="close the connection without answering this request")
    parser.add_argument("--answer-delay", type=float, default=0.0,
                        help="seconds to wait before each answer, as a slow portal would")
    parser.add_argument("--finish-success", default="1",
                        help="text of success; 'missing' leaves the element out, 'empty-body' "
                        "sends no body")
    opts = parser.parse_args()
    portal = Portal(opts)

    context = tls_context(opts.cert, opts.key)
    listener = listen(16)
    print("PORT", listener.getsockname()[1], flush=True)

    def serve(conn):
        conn.settimeout(30)
        conn = tls_accept(conn, context)
        if conn is not None:
            serve_and_close(conn, portal.handle)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
