#!/usr/bin/env python3
"""Update server for the update library's tests: TLS on loopback, one HTTP/1.0 exchange per
connection.

Listens on 127.0.0.1 at every --port (0 picks a free port) and prints "PORT <n>" for each, in
the order given, then "READY". Every request is logged as one JSON line in --log: the port, the request line
and the whole request as it arrived (Latin-1 text).

The replies come from the JSON file --config, read again for every request, so that a test can
change them between calls. Its keys (all optional):
  timestamp     text of the timestamp reply; "now" is the local time, shifted by clockoffset
  clockoffset   seconds added to the local time for "now"
  clientversion {"download": code, "files": names} or a text sent as the whole body
  configinfo    {"message", "product", "portalserver", "startpage"}; product "=request" repeats
                the requested product; or a text sent as the whole body
  files         file name -> {"content": Base64 of the bytes, or "size": n for a generated
                message of n bytes, "style": "lines" (76 characters, LF), "crlf", "single" or
                "literal" (content sent as it is), "filename": the name the reply gives}
  image         {"imageid", "imageurl", "seconds", "data"} or a text sent as the whole body
  status        status line of every reply (default "HTTP/1.0 200 OK")
  silent        request names ("timestamp", ...) that are never answered
  close         request names whose connection is closed at once after the request arrived
  delay         seconds to wait before each download reply
"""

import argparse
import base64
import json
import ssl
import sys
import threading
import time

from testserver_common import (listen, read_http_message, serve_and_close, tls_accept,
                               tls_context)

PROLOG = "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>"
MAX_REQUEST = 1 << 20
GENERATED = {}


def generated(size):
    """The tcppeer.py message of size bytes: lines of 64 bytes, the last one "END"."""
    cycle = b"".join(bytes([ord("a") + i]) * 63 + b"\n" for i in range(26))
    body = (cycle * ((size - 5) // len(cycle) + 1))[: size - 5]
    return body + b"\nEND\n"


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))


def fields_body(fields):
    inner = "".join("<%s>%s</%s>" % (k, xml_escape(str(v)), k) for k, v in fields)
    return PROLOG + inner + "</response>"


def request_field(body, name):
    start = body.find("<%s>" % name)
    end = body.find("</%s>" % name)
    if start < 0 or end < 0:
        return ""
    return (body[start + len(name) + 2:end].replace("&lt;", "<").replace("&gt;", ">")
            .replace("&apos;", "'").replace("&quot;", '"').replace("&amp;", "&"))


def encode_file(entry):
    style = entry.get("style", "lines")
    if style == "literal":
        return entry.get("content", "")
    if "size" in entry:
        raw = generated(int(entry["size"]))
    else:
        raw = base64.b64decode(entry.get("content", ""))
    text = base64.b64encode(raw).decode("ascii")
    if style == "single":
        return text
    lines = [text[i:i + 76] for i in range(0, len(text), 76)]
    end = "\r\n" if style == "crlf" else "\n"
    return end.join(lines) + (end if lines else "")


def local_timestamp(offset):
    return time.strftime("%Y%m%d%H%M%S", time.localtime(time.time() + offset))


def reply_body(name, body, config):
    entry = config.get(name)
    if isinstance(entry, str) and name != "timestamp":
        return entry
    if name == "timestamp":
        stamp = config.get("timestamp", "now")
        if stamp == "now":
            stamp = local_timestamp(int(config.get("clockoffset", 0)))
        return fields_body([("timestamp", stamp)])
    if name == "clientversion":
        entry = entry or {"download": "0"}
        fields = [("download", entry.get("download", ""))]
        if "files" in entry:
            fields.append(("files", entry["files"]))
        return fields_body(fields)
    if name == "configinfo":
        entry = dict(entry or {})
        if entry.get("product") == "=request":
            entry["product"] = request_field(body, "product")
        return fields_body([(k, entry[k]) for k in ("message", "product", "portalserver",
                                                     "startpage") if k in entry])
    if name == "download":
        wanted = request_field(body, "filename")
        entry = config.get("files", {}).get(wanted)
        if entry is None:
            return fields_body([("filename", ""), ("data", "")])
        # Generated files are large and the same each time: made once per server.
        key = json.dumps([wanted, entry], sort_keys=True) if "size" in entry else None
        if key in GENERATED:
            return GENERATED[key]
        reply = fields_body([("filename", entry.get("filename", wanted)),
                             ("data", encode_file(entry))])
        if key:
            GENERATED[key] = reply
        return reply
    if name == "image":
        entry = entry or {"imageid": "0"}
        return fields_body([(k, entry[k]) for k in ("imageid", "imageurl", "seconds", "data")
                            if k in entry])
    return fields_body([("message", "unknown request")])


def read_request(conn):
    message, rest, _ = read_http_message(conn, limit=MAX_REQUEST)
    return rest if message is None else message


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()

    def log(self, record):
        with self.lock, open(self.args.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")

    def config(self):
        try:
            with open(self.args.config, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def serve(self, conn, port):
        serve_and_close(conn, lambda c: self.exchange(c, port))

    def exchange(self, conn, port):
        raw = read_request(conn)
        if not raw:
            return  # a port probe: connected and left
        text = raw.decode("latin-1")
        first = text.split("\r\n", 1)[0]
        parts = first.split(" ")
        name = parts[1] if len(parts) > 1 else ""
        self.log({"port": port, "line": first, "raw": text})
        config = self.config()
        if name in config.get("silent", []):
            threading.Event().wait()
        if name in config.get("close", []):
            return
        if name == "download":
            time.sleep(float(config.get("delay", 0)))
        _, _, body = text.partition("\r\n\r\n")
        payload = reply_body(name, body, config).encode("latin-1")
        status = config.get("status", "HTTP/1.0 200 OK")
        head = "%s\r\nContent-type: text/xml\r\nContent-length: %d\r\n\r\n" % (
            status, len(payload))
        conn.sendall(head.encode("latin-1") + payload)

    def accept_loop(self, listener, context, port):
        while True:
            raw, _ = listener.accept()
            threading.Thread(target=self.handshake_and_serve, args=(raw, context, port),
                             daemon=True).start()

    def handshake_and_serve(self, raw, context, port):
        conn = tls_accept(raw, context)
        if conn is not None:
            self.serve(conn, port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, action="append", default=[])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    context = tls_context(args.cert, args.key, ssl.TLSVersion.TLSv1_2)

    server = Server(args)
    for wanted in args.port or [0]:
        listener = listen(64, wanted)
        port = listener.getsockname()[1]
        print("PORT %d" % port, flush=True)
        threading.Thread(target=server.accept_loop, args=(listener, context, port),
                         daemon=True).start()
    print("READY", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
