(function() {
    if (window.top !== window || typeof qt === 'undefined' || !qt.webChannelTransport ||
        window.__webdeskForms)
        return;
    window.__webdeskForms = true;
    var bridge = null;
    var waiting = [];
    // The navigations this document started itself, by number, so that one the screen held
    // for its ticket goes again as the document made it: the same address and history entry,
    // a form's own element (the engine builds its body again, in the page's encoding).
    var made = new Map();
    // Numbered from a random start, so that no other document's numbers are taken for them.
    var madeCount = Math.floor(Math.random() * 0x40000000);
    var lastSubmit = null;
    var resending = new WeakSet();
    var channel = new QWebChannel(qt.webChannelTransport, function(channel) {
        bridge = channel.objects.webdeskForms;
        var resend = channel.objects.webdeskResend;
        resend.again.connect(function(id) { again(id); });
        resend.takeWaiting(function(id) { again(id); });
        waiting.splice(0).forEach(function(run) { run(); });
    });
    // The number of the navigation being made again, while it is: its report names it, so that
    // the screen tells it from a new navigation of the page to the same address.
    var againId = 0;
    function again(id) {
        var navigation = made.get(id);
        if (!navigation)
            return;
        made.delete(id);
        againId = id;
        try {
            makeAgain(navigation);
        } finally {
            againId = 0;
        }
    }
    function makeAgain(navigation) {
        if (navigation.form) {
            resending.add(navigation.form);
            try {
                requestSubmit.call(navigation.form, navigation.submitter);
            } catch (e) {
                requestSubmit.call(navigation.form);
            }
            resending.delete(navigation.form);
        } else if (navigation.kind === 'replace') {
            location.replace(navigation.url);
        } else {
            location.assign(navigation.url);
        }
    }
    // Told before the navigation begins, in the same order as the navigation reaches the
    // screen: the report is sent at once, without waiting for the channel's objects.
    if (typeof navigation !== 'undefined') {
        navigation.addEventListener('navigate', function(event) {
            // A form's submission begins a task later than its submit event.
            var againOf = againId || (lastSubmit && lastSubmit.again) || 0;
            if (againOf) {
                lastSubmit = null;
                channel.exec({type: QWebChannelMessageTypes.invokeMethod, object: 'webdeskResend',
                              method: 'navigating', args: [againOf, event.destination.url, 'again']},
                             function() {});
                return;
            }
            var kind = event.navigationType;
            var form = null;
            if (event.formData) {
                if (!lastSubmit)
                    return;
                kind = 'form';
                form = lastSubmit;
            }
            lastSubmit = null;
            if (kind !== 'push' && kind !== 'replace' && kind !== 'form')
                return;
            var id = ++madeCount;
            made.set(id, {kind: kind, url: event.destination.url, form: form && form.form,
                          submitter: form && form.submitter});
            // Only the last few can still be sent again.
            if (made.size > 8)
                made.delete(made.keys().next().value);
            channel.exec({type: QWebChannelMessageTypes.invokeMethod, object: 'webdeskResend',
                          method: 'navigating', args: [id, event.destination.url, kind]},
                         function() {});
        });
    }
    function withBridge(run) {
        if (bridge)
            run();
        else
            waiting.push(run);
    }
    function getter(name) {
        return Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get;
    }
    var form_ = {action: getter('action'), method: getter('method'), enctype: getter('enctype'),
                 target: getter('target')};
    var requestSubmit = HTMLFormElement.prototype.requestSubmit;
    var states = new WeakMap();
    // Where an image button was last clicked; a click made by script or by the Enter key has
    // no position and reads as 0, 0.
    var clicks = new WeakMap();
    window.addEventListener('click', function(event) {
        var target = event.target;
        if (target instanceof HTMLInputElement && target.type === 'image')
            clicks.set(target, {x: Math.trunc(event.offsetX) || 0,
                                y: Math.trunc(event.offsetY) || 0});
    }, true);
    function valuesOf(form, submitter) {
        var own = function(name) { return submitter && submitter.hasAttribute('form' + name); };
        return {
            action: own('action') ? submitter.formAction : form_.action.call(form),
            method: own('method') ? submitter.formMethod : form_.method.call(form),
            enctype: own('enctype') ? submitter.formEnctype : form_.enctype.call(form),
            target: own('target') ? submitter.formTarget : form_.target.call(form)
        };
    }
    // One snapshot of the form: its fields URL-encoded and as parts (a file as its name, type
    // and size), and its files. Taken once, so that the page's "formdata" listeners see one
    // snapshot and cannot make the parts differ from the fields that the screen looks at.
    function snapshotOf(form, submitter) {
        var data = new FormData(form);
        // This engine's FormData takes no submitter (it ignores a second argument): the pressed
        // button's field is added by hand, after the form's own fields. An image button gives
        // where it was clicked instead of its value, as the engine's own submission does.
        if (submitter && submitter.type === 'image') {
            var at = clicks.get(submitter) || {x: 0, y: 0};
            clicks.delete(submitter);
            var prefix = submitter.name ? submitter.name + '.' : '';
            data.append(prefix + 'x', String(at.x));
            data.append(prefix + 'y', String(at.y));
        } else if (submitter && submitter.name) {
            data.append(submitter.name, submitter.value);
        }
        var fields = new URLSearchParams();
        var parts = [];
        var files = [];
        data.forEach(function(value, name) {
            if (typeof value === 'string') {
                fields.append(name, value);
                parts.push({name: name, value: value});
                return;
            }
            fields.append(name, value.name);
            parts.push({name: name, filename: value.name, type: value.type, size: value.size});
            files.push(value);
        });
        return {body: fields.toString(), parts: parts, files: files};
    }
    // The files' bytes to the screen, a slice at a time, each sent once the screen took the one
    // before and read while that one crossed: no message is large, so neither side holds its
    // thread long. A slice that cannot be read, or comes short, ends the upload.
    var sliceBytes = 1 << 20;
    function base64Of(buffer) {
        var bytes = new Uint8Array(buffer);
        var text = '';
        for (var i = 0; i < bytes.length; i += 32768)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
        return btoa(text);
    }
    function sendFiles(upload, files) {
        var slices = [];
        files.forEach(function(file) {
            for (var offset = 0; offset < file.size; offset += sliceBytes)
                slices.push({blob: file.slice(offset, offset + sliceBytes),
                             size: Math.min(sliceBytes, file.size - offset)});
        });
        var next = 0;
        var read = function() {
            var slice = slices[next++];
            return slice.blob.arrayBuffer().then(function(buffer) {
                return buffer.byteLength === slice.size ? base64Of(buffer) : '';
            }, function() { return ''; });
        };
        var send = function(reading) {
            reading.then(function(text) {
                var following = next < slices.length ? read() : null;
                bridge.formData(upload, text, function(more) {
                    if (more && following)
                        send(following);
                });
            });
        };
        if (slices.length)
            send(read());
    }
    function submitAgain(form, state) {
        states.set(form, state);
        try {
            requestSubmit.call(form, state.submitter);
        } catch (e) {
            requestSubmit.call(form);
        }
    }
    window.addEventListener('submit', function(event) {
        var form = event.target;
        if (!(form instanceof HTMLFormElement))
            return;
        // Sent again as it went the first time: the page's handlers had their say then.
        if (resending.has(form)) {
            event.stopImmediatePropagation();
            lastSubmit = {form: form, submitter: event.submitter, again: againId};
            return;
        }
        var state = states.get(form);
        if (state && !state.seen) {
            state.seen = true;
            return;
        }
        states.delete(form);
        var submitter = event.submitter && event.submitter.form === form ? event.submitter : null;
        var values = valuesOf(form, submitter);
        if ((values.method !== 'post' && values.method !== 'get') ||
            ['', '_self', '_top', '_parent'].indexOf(values.target.toLowerCase()) < 0) {
            lastSubmit = {form: form, submitter: submitter};
            return;
        }
        event.preventDefault();
        event.stopImmediatePropagation();
        withBridge(function() {
            bridge.formTarget(values.action, values.method, function(ours) {
                submitAgain(form, {ours: ours, submitter: submitter, seen: false});
            });
        });
    }, true);
    window.addEventListener('submit', function(event) {
        var form = event.target;
        var state = states.get(form);
        if (!state || !state.seen)
            return;
        states.delete(form);
        if (event.defaultPrevented)
            return;
        var values = valuesOf(form, state.submitter);
        var snapshot = snapshotOf(form, state.submitter);
        if (!state.ours) {
            lastSubmit = {form: form, submitter: state.submitter};
            bridge.formSent(values.action, values.method, snapshot.body);
            return;
        }
        event.preventDefault();
        var pageSends = function() {
            submitAgain(form, {ours: false, submitter: state.submitter, seen: false});
        };
        if (snapshot.body.length > bridge.largestText) {
            bridge.formTooLarge(values.action, values.method, values.enctype, function(refused) {
                if (!refused)
                    pageSends();
            });
            return;
        }
        var multipart = values.method === 'post' && values.enctype === 'multipart/form-data';
        bridge.formPost(values.action, values.method, values.enctype, snapshot.body,
                        multipart ? snapshot.parts : [], function(upload) {
            if (upload === 0)
                pageSends();
            else if (upload > 0 && multipart)
                sendFiles(upload, snapshot.files);
        });
    }, false);
})();
