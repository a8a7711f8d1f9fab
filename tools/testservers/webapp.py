#!/usr/bin/env python3
"""A web application for the web-view tests, on loopback; logs every request (testserver_common).

GET paths:
  /download            a file sent as an attachment
  .../form?action=URL  a page with form "f" (method post, field a=1) that posts to URL;
                       &field=NAME=VALUE adds one more field, &title= names the page
  anything else        a page whose title is the query's "title" (default: the path), with
                       an image for each "img" in the query and a link "link" to the query's
                       "next" (default: /linked)
POST: a page titled "posted".
"""

import argparse
import html
import sys
import urllib.parse

import testserver_common


class Handler(testserver_common.LoggingHandler):
    def do_GET(self):
        self.log_request_record()
        path, _, query = self.path.partition("?")
        params = urllib.parse.parse_qs(query)
        if path == "/download":
            self.send_page(b"0123456789" * 100, "application/octet-stream",
                           headers=[("Content-Disposition", 'attachment; filename="file.bin"')])
            return
        if path.endswith("/form"):
            action = html.escape(params.get("action", ["/"])[0], quote=True)
            extra = ""
            for field in params.get("field", []):
                name, _, value = field.partition("=")
                extra += '<input type="hidden" name="%s" value="%s">' % (
                    html.escape(name, quote=True), html.escape(value, quote=True))
            title = html.escape(params.get("title", ["form"])[0])
            self.send_page('<html><head><title>%s</title></head><body>'
                           '<form id="f" method="post" action="%s">'
                           '<input type="hidden" name="a" value="1">%s'
                           '<input type="submit" id="s"></form></body></html>'
                           % (title, action, extra))
            return
        title = params.get("title", [path])[0]
        image = "".join('<img src="%s">' % html.escape(src, quote=True)
                        for src in params.get("img", []))
        link = html.escape(params.get("next", ["/linked"])[0], quote=True)
        self.send_page('<html><head><title>%s</title></head><body><p>%s</p>%s'
                       '<a id="link" href="%s">link</a></body></html>'
                       % (html.escape(title), html.escape(path), image, link))

    def do_POST(self):
        self.log_request_record(self.read_body())
        self.send_page("<html><head><title>posted</title></head><body>posted</body></html>")


def main():
    parser = argparse.ArgumentParser()
    testserver_common.add_common_arguments(parser)
    testserver_common.serve(Handler, parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
