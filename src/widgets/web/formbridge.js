(function() {
    if (window.top !== window || typeof qt === 'undefined' || !qt.webChannelTransport ||
        window.__webdeskForms)
        return;
    window.__webdeskForms = true;
    var bridge = null;
    var waiting = [];
    new QWebChannel(qt.webChannelTransport, function(channel) {
        bridge = channel.objects.webdeskForms;
        waiting.splice(0).forEach(function(run) { run(); });
    });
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
    function valuesOf(form, submitter) {
        var own = function(name) { return submitter && submitter.hasAttribute('form' + name); };
        return {
            action: own('action') ? submitter.formAction : form_.action.call(form),
            method: own('method') ? submitter.formMethod : form_.method.call(form),
            enctype: own('enctype') ? submitter.formEnctype : form_.enctype.call(form),
            target: own('target') ? submitter.formTarget : form_.target.call(form)
        };
    }
    function bodyOf(form, submitter) {
        var data = new FormData(form);
        if (submitter && submitter.name)
            data.append(submitter.name, submitter.value);
        var fields = new URLSearchParams();
        data.forEach(function(value, name) {
            fields.append(name, typeof value === 'string' ? value : value.name);
        });
        return fields.toString();
    }
    // The parts of a multipart form, files read in full (Base64) before the screen gets them.
    function partsOf(form, submitter, done) {
        var data = new FormData(form);
        if (submitter && submitter.name)
            data.append(submitter.name, submitter.value);
        var parts = [];
        var reading = [];
        data.forEach(function(value, name) {
            if (typeof value === 'string') {
                parts.push({name: name, value: value});
                return;
            }
            var part = {name: name, filename: value.name, type: value.type, data: ''};
            parts.push(part);
            reading.push(value.arrayBuffer().then(function(buffer) {
                var bytes = new Uint8Array(buffer);
                var text = '';
                for (var i = 0; i < bytes.length; i += 32768)
                    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
                part.data = btoa(text);
            }));
        });
        Promise.all(reading).then(function() { done(parts); });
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
        var state = states.get(form);
        if (state && !state.seen) {
            state.seen = true;
            return;
        }
        states.delete(form);
        var submitter = event.submitter && event.submitter.form === form ? event.submitter : null;
        var values = valuesOf(form, submitter);
        if (values.method !== 'post' ||
            ['', '_self', '_top', '_parent'].indexOf(values.target.toLowerCase()) < 0)
            return;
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
        var body = bodyOf(form, state.submitter);
        if (!state.ours) {
            bridge.formSent(values.action, values.method, body);
            return;
        }
        event.preventDefault();
        var post = function(parts) {
            bridge.formPost(values.action, values.method, values.enctype, body, parts,
                            function(posted) {
                if (!posted)
                    submitAgain(form, {ours: false, submitter: state.submitter, seen: false});
            });
        };
        if (values.enctype === 'multipart/form-data')
            partsOf(form, state.submitter, post);
        else
            post([]);
    }, false);
})();
