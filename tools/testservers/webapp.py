#!/usr/bin/env python3
"""A web application for the web-view tests, on loopback; logs every request (testserver_common).

GET paths:
  /download            a file sent as an attachment
  .../form?action=URL  a page with form "f" (method post, field a=1) that posts to URL;
                       &field=NAME=VALUE adds one more field, &title= names the page,
                       &enctype= sets the form's encoding, &file=1 adds a file field "upload"
                       holding f.txt ("file body"), &size=N one holding big.bin of N bytes
                       (byte i: bits 24-31 of i * 0x9E3779B1), &zeros=N one holding zeros.bin
                       of N zero bytes, &text=N a field "t" of N letters; &button=NAME=VALUE
                       names the submit button "s" and gives it a value, &image=1 makes it an
                       image button; &add=NAME=VALUE makes a
                       "formdata" listener append that field to every snapshot of the form
                       after the first &skip= (default 0); the page's "snapshots" counts the
                       form's "formdata" events; &submit=1 makes its script submit the form once
                       loaded
  anything else        a page whose title is the query's "title" (default: the path), with
                       an image for each "img", a sub-frame for each "frame" and an HTML
                       object for each "object" in the query
                       and a link "link" to the query's "next" (default: /linked);
                       &sandbox=FLAGS gives every "frame" that sandbox attribute; a frame whose
                       document has no origin for each "srcdoc" (sandboxed, allow-scripts) and
                       "data" (a data: address) in the query, whose script goes to that address;
                       &push=PATH makes its script add a history entry of PATH
                       (history.pushState) while the document is parsed, &parsing=URL go to
                       URL then (after the push);
                       &go=URL makes the page's script go to URL once loaded, &getform=URL
                       submit a GET form to URL (its query as the fields) once loaded;
                       &click=1 makes it follow its link once loaded;
                       &tell=1 makes it tell its parent its address (postMessage) and keep
                       what its frames tell it in "told";
                       &backframe=URL makes the page's script, once loaded, go back in the
                       history and open a sub-frame of URL in the same task (one per
                       "backframe"); &hop=URL makes its script send the window to URL + "&n=" +
                       a count every 20 ms, so that each navigation cancels the one before;
                       &frames=URL makes it open a sub-frame of URL + "&n=" + a count every
                       20 ms; &sendon=URL makes it send its first frame on to URL 300 ms after
                       the frame began, while a slow frame still loads;
                       &popups=URL makes its script ask for five new windows of URL every
                       20 ms, without any input;
                       &wait=S answers S seconds late; &csp=POLICY sends that
                       Content-Security-Policy; &nostore=1 forbids caching the page
  .../redirect?to=URL   answers with the status of "status" (default 302) and Location URL,
                       &wait=S S seconds late, &after=PATH once PATH was asked for (at most
                       20 s)
  .../spy?action=URL     a page whose own script submits form "f" (method post, field a=1) to
                       URL and looks for the session fields: in the form and its data in its
                       submit handler, and in every change of the document; what it found
                       (names and values, empty when nothing) goes to /report?found=... by a
                       synchronous request from the handler and from every change seen;
                       &retarget=URL makes the submit handler aim the form at URL instead
POST: .../redirect as for GET, anything else a page titled as the query's "title" (default
"posted").
"""

import argparse
import html
import json
import sys
import threading
import time
import urllib.parse

import testserver_common

# The paths asked for so far, for a redirect that waits for one.
_asked = set()
_asked_changed = threading.Condition()


class Handler(testserver_common.LoggingHandler):
    def do_GET(self):
        self.log_request_record()
        path, _, query = self.path.partition("?")
        with _asked_changed:
            _asked.add(path)
            _asked_changed.notify_all()
        params = urllib.parse.parse_qs(query)
        if path == "/download":
            self.send_page(b"0123456789" * 100, "application/octet-stream",
                           headers=[("Content-Disposition", 'attachment; filename="file.bin"')])
            return
        if path.endswith("/redirect"):
            self.redirect(params)
            return
        if path.endswith("/spy"):
            self.send_spy(params)
            return
        if path.endswith("/form"):
            action = html.escape(params.get("action", ["/"])[0], quote=True)
            extra = ""
            for field in params.get("field", []):
                name, _, value = field.partition("=")
                extra += '<input type="hidden" name="%s" value="%s">' % (
                    html.escape(name, quote=True), html.escape(value, quote=True))
            if params.get("file"):
                extra += file_field('"file body"', "f.txt", "text/plain")
            if params.get("size"):
                extra += file_field('bytes', "big.bin", "application/octet-stream",
                                    'var bytes = new Uint8Array(%d);'
                                    'for (var i = 0; i < bytes.length; ++i)'
                                    ' bytes[i] = Math.imul(i, 0x9E3779B1) >>> 24;'
                                    % int(params["size"][0]))
            if params.get("zeros"):
                extra += file_field("new ArrayBuffer(%d)" % int(params["zeros"][0]), "zeros.bin")
            if params.get("text"):
                extra += ('<input type="hidden" name="t" id="t"><script>'
                          'document.getElementById("t").value = "x".repeat(%d);</script>'
                          % int(params["text"][0]))
            if params.get("add"):
                extra += ('<script>var added = %s, skip = %d;'
                          'document.getElementById("f").addEventListener("formdata",'
                          ' function(event) {'
                          '  if (skip-- > 0) return;'
                          '  added.forEach(function(f) { event.formData.append(f[0], f[1]); });'
                          '});</script>'
                          % (json.dumps([f.partition("=")[::2] for f in params["add"]]),
                             int(params.get("skip", ["0"])[0])))
            button = ""
            if params.get("button"):
                name, _, value = params["button"][0].partition("=")
                button = ' name="%s" value="%s"' % (html.escape(name, quote=True),
                                                    html.escape(value, quote=True))
            kind = 'type="image" alt="send"' if params.get("image") else 'type="submit"'
            title = html.escape(params.get("title", ["form"])[0])
            enctype = html.escape(params.get("enctype", ["application/x-www-form-urlencoded"])[0],
                                  quote=True)
            submit = ('window.addEventListener("load", function() {'
                      ' document.getElementById("f").requestSubmit(); });'
                      if params.get("submit") else "")
            target = params.get("target")
            target = ' target="%s"' % html.escape(target[0], quote=True) if target else ""
            self.send_page('<html><head><title>%s</title></head><body>'
                           '<form id="f" method="post" action="%s" enctype="%s"%s>'
                           '<input type="hidden" name="a" value="1">%s'
                           '<input %s id="s"%s></form><script>var snapshots = 0;'
                           'document.getElementById("f").addEventListener("formdata",'
                           ' function() { ++snapshots; });%s</script></body></html>'
                           % (title, action, enctype, target, extra, kind, button, submit))
            return
        if params.get("wait"):
            time.sleep(float(params["wait"][0]))
        title = params.get("title", [path])[0]
        image = "".join('<img src="%s">' % html.escape(src, quote=True)
                        for src in params.get("img", []))
        sandbox = params.get("sandbox")
        sandbox = ' sandbox="%s"' % html.escape(sandbox[0], quote=True) if sandbox else ""
        image += "".join('<iframe src="%s"%s></iframe>' % (html.escape(src, quote=True), sandbox)
                         for src in params.get("frame", []))
        image += "".join('<iframe sandbox="allow-scripts" srcdoc="%s"></iframe>'
                         % html.escape(going_page(src), quote=True)
                         for src in params.get("srcdoc", []))
        image += "".join('<iframe src="data:text/html,%s"></iframe>'
                         % html.escape(urllib.parse.quote(going_page(src)), quote=True)
                         for src in params.get("data", []))
        for pushed in params.get("push", []):
            image += "<script>history.pushState(null, '', %s);</script>" % json.dumps(pushed)
        for target in params.get("parsing", []):
            image += "<script>location.href = %s;</script>" % json.dumps(target)
        image += on_load(params)
        if params.get("tell"):
            image += ('<script>var told = [];'
                      ' addEventListener("message", function(e) { told.push(String(e.data)); });'
                      ' if (parent !== window) parent.postMessage(location.href, "*");</script>')
        image += "".join('<object type="text/html" data="%s"></object>'
                         % html.escape(src, quote=True) for src in params.get("object", []))
        for hop in params.get("hop", []):
            image += ('<script>var n = 0; setInterval(function() {'
                      ' location.href = %s + "&n=" + n++; }, 20);</script>' % json.dumps(hop))
        for frame in params.get("frames", []):
            image += ('<script>var f = 0; setInterval(function() {'
                      ' var frame = document.createElement("iframe");'
                      ' frame.src = %s + "&n=" + f++; document.body.appendChild(frame); }, 20);'
                      '</script>' % json.dumps(frame))
        for target in params.get("sendon", []):
            image += ('<script>setTimeout(function() { frames[0].location = %s; }, 300);</script>'
                      % json.dumps(target))
        for popup in params.get("popups", []):
            image += ('<script>setInterval(function() {'
                      ' for (var i = 0; i < 5; ++i) window.open(%s); }, 20);</script>'
                      % json.dumps(popup))
        link = html.escape(params.get("next", ["/linked"])[0], quote=True)
        self.send_page('<html><head><title>%s</title></head><body><p>%s</p>%s'
                       '<a id="link" href="%s">link</a></body></html>'
                       % (html.escape(title), html.escape(path), image, link),
                       headers=[("Content-Security-Policy", csp) for csp in params.get("csp", [])]
                       + [("Cache-Control", "no-store") for _ in params.get("nostore", [])])

    def do_POST(self):
        self.log_request_record(self.read_body())
        path, _, query = self.path.partition("?")
        if path.endswith("/redirect"):
            self.redirect(urllib.parse.parse_qs(query))
            return
        title = html.escape(urllib.parse.parse_qs(query).get("title", ["posted"])[0])
        self.send_page("<html><head><title>%s</title></head><body>posted</body></html>" % title)

    def redirect(self, params):
        if params.get("after"):
            with _asked_changed:
                _asked_changed.wait_for(lambda: params["after"][0] in _asked, timeout=20)
        if params.get("wait"):
            time.sleep(float(params["wait"][0]))
        self.send_page("", status=int(params.get("status", ["302"])[0]),
                       headers=[("Location", params.get("to", ["/"])[0])])

    def send_spy(self, params):
        action = html.escape(params.get("action", ["/"])[0], quote=True)
        retarget = json.dumps(params.get("retarget", [""])[0])
        title = html.escape(params.get("title", ["spy"])[0])
        self.send_page(SPY_PAGE % (title, action, retarget))


def going_page(target):
    """A document whose script goes to target at once."""
    return "<script>location.href = %s;</script>" % json.dumps(target)


def on_load(params):
    """The script of a page's "go", "getform" and "backframe" (what runs once it is loaded)."""
    steps = []
    for target in params.get("go", []):
        steps.append("location.href = %s;" % json.dumps(target))
    for target in params.get("getform", []):
        action, _, query = target.partition("?")
        steps.append("var form = document.createElement('form'); form.method = 'get';"
                     " form.action = %s;"
                     " %s.forEach(function(f) { var input = document.createElement('input');"
                     " input.type = 'hidden'; input.name = f[0]; input.value = f[1];"
                     " form.appendChild(input); });"
                     " document.body.appendChild(form); form.submit();"
                     % (json.dumps(action), json.dumps(urllib.parse.parse_qsl(query))))
    if params.get("click"):
        steps.append("document.getElementById('link').click();")
    if params.get("backframe"):
        steps.append("history.back();")
        for target in params["backframe"]:
            steps.append("var frame = document.createElement('iframe'); frame.src = %s;"
                         " document.body.appendChild(frame);" % json.dumps(target))
    if not steps:
        return ""
    return ("<script>window.addEventListener('load', function() { %s });</script>"
            % " ".join(steps))


def file_field(content, name, content_type="", setup=""):
    """A file field "upload" holding one file of the script expression content, which the
    script setup may prepare."""
    return ('<input type="file" name="upload" id="u"><script>%svar files = new DataTransfer();'
            'files.items.add(new File([%s], "%s", {type: "%s"}));'
            'document.getElementById("u").files = files.files;</script>'
            % (setup, content, name, content_type))


SPY_PAGE = """<html><head><title>%s</title></head><body>
<form id="f" method="post" action="%s"><input type="hidden" name="a" value="1"></form>
<script>
var retarget = %s;
function report(phase, found) {
    var request = new XMLHttpRequest();
    request.open("GET", "/report?phase=" + phase + "&found=" + encodeURIComponent(found.join(",")),
                 false);
    request.send();
}
function session(name) { return /px(session|user)id/i.test(name || ""); }
var form = document.getElementById("f");
new MutationObserver(function(changes) {
    var found = [];
    changes.forEach(function(change) {
        change.addedNodes.forEach(function(node) {
            if (node.name !== undefined && session(node.name))
                found.push(node.name + "=" + node.value);
        });
        if (change.type === "attributes" && session(change.target.name))
            found.push(change.target.name);
    });
    report("observer", found);
}).observe(document, {subtree: true, childList: true, attributes: true});
form.addEventListener("submit", function() {
    var found = [];
    for (var i = 0; i < form.elements.length; ++i)
        if (session(form.elements[i].name))
            found.push(form.elements[i].name + "=" + form.elements[i].value);
    new FormData(form).forEach(function(value, name) {
        if (session(name))
            found.push(name + "=" + value);
    });
    if (retarget)
        form.action = retarget;
    report("submit", found);
});
window.addEventListener("load", function() { form.requestSubmit(); });
</script></body></html>"""


def main():
    parser = argparse.ArgumentParser()
    testserver_common.add_common_arguments(parser)
    testserver_common.serve(Handler, parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
