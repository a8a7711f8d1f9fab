(function() {
    // A frame's request to a trusted application carries a mark of the screen's in its
    // fragment, in front of the page's own, so that its redirects are checked against what it
    // carried: it is no part of the document's address, and goes before any script of the page
    // runs. The page's own fragment stays.
    var marked = /^#webdesk-request=[^;]*(?:;([\s\S]*))?$/.exec(location.hash);
    if (marked)
        history.replaceState(history.state, '', location.href.replace(/#[\s\S]*$/, '') +
                             (marked[1] === undefined ? '' : '#' + marked[1]));
})();
(function() {
    // A sub-frame has no web channel: it asks the screen over the client's own scheme, at the
    // address the screen gave this tab's script (webdeskFrames), which no page's own script knows.
    var inFrame = window.top !== window;
    if (window.__webdeskForms || typeof webdeskFrames === 'undefined' ||
        (!inFrame && (typeof qt === 'undefined' || !qt.webChannelTransport)))
        return;
    window.__webdeskForms = true;
    var bridge = null;
    var waiting = [];
    // The hosts whose addresses carry a ticket, in the forms the engine writes them, once the
    // screen has said; until then any navigation may need one. A sub-frame has those the tab
    // had when its document began.
    var ticketHosts = inFrame ? new Set(webdeskFrames.hosts) : null;
    var ask = webdeskFrames.address;
    var send = function(method, args, answer) {
        channel.exec({type: QWebChannelMessageTypes.invokeMethod, object: 'webdeskHolds',
                      method: method, args: args}, answer || function() {});
    };
    if (inFrame) {
        // The screen answers a frame's hold once the navigation may go, having decided what its
        // request carries; nothing else of the top frame's way is needed here.
        send = function(method, args, answer) {
            if (method !== 'hold')
                return;
            var request = new XMLHttpRequest();
            request.open('GET', ask + '?url=' + encodeURIComponent(args[1]) + '&method=' +
                         encodeURIComponent(args[2]));
            // Refused (the tab stopped or went elsewhere, the logon ended): nothing is made.
            request.onload = function() { answer(0); };
            request.onerror = request.onabort = function() { answer(-2); };
            request.send();
        };
    }
    var channel = inFrame ? null : new QWebChannel(qt.webChannelTransport, function(channel) {
        bridge = channel.objects.webdeskForms;
        var holds = channel.objects.webdeskHolds;
        var takeHosts = function(hosts) { ticketHosts = new Set(hosts); };
        holds.ticketHostsChanged.connect(takeHosts);
        holds.ticketHosts(takeHosts);
        holds.again.connect(function(id, record) { again(id, record); });
        holds.takeWaiting(function(list) {
            for (var i = 0; i + 1 < list.length; i += 2)
                again(list[i], list[i + 1]);
        });
        waiting.splice(0).forEach(function(run) { run(); });
    });
    // A new document: the main frame's request that brought it has ended. Sent before anything
    // else, so that the screen hears it before any navigation of the document.
    send('loaded', [location.href]);

    // The navigations of this document that wait for their ticket, by number: each is made
    // again, once the screen has the ticket, from what it carried when it started (never from
    // the live page), and the page's own handlers do not run again for it.
    var held = new Map();
    // Numbered from a random start, so that an answer meant for another document of the tab is
    // never taken for one of this document's.
    var heldCount = Math.floor(Math.random() * 0x40000000);
    // The navigations of this document since one was held, until it is known whether each went
    // on: one that went on, or that this script held, replaces those held before it, as it would
    // have in the engine.
    var since = [];
    // The navigation being made again, while it is.
    var making = null;
    // What the last trusted submit and click of this document started, for the navigation that
    // follows them: the submission's method, encoding and target, the link's referrer policy.
    var lastSubmit = null;
    var lastClick = null;
    var anchorTypes = [HTMLAnchorElement, HTMLAreaElement];
    var anchorOf = function(event) {
        var path = event.composedPath();
        for (var i = 0; i < path.length; ++i)
            if (anchorTypes.some(function(type) { return path[i] instanceof type; }))
                return path[i].hasAttribute('href') ? path[i] : null;
        return null;
    };
    // A click that a script dispatches on a link follows it too.
    window.addEventListener('click', function(event) {
        lastClick = {anchor: anchorOf(event), event: event};
    }, true);
    // Elements of this script's own, which the page's listeners never see.
    var own = new WeakSet();
    ['click', 'formdata', 'submit'].forEach(function(type) {
        window.addEventListener(type, function(event) {
            if (own.has(event.target))
                event.stopImmediatePropagation();
        }, true);
    });
    // Every entry list that the engine builds for a form of the page, latest last: a form sent
    // with form.submit() has no submit event, and the list of its navigate event is built a task
    // later, from the form as it is then.
    var built = [];
    window.addEventListener('formdata', function(event) {
        if (!event.isTrusted)
            return;
        built.push({form: event.target, formData: event.formData});
        if (built.length > 8)
            built.shift();
        // The entry list that a submission builds once its submit event has been dispatched (a
        // FormData that a submit handler makes fires one too), with the page's "formdata"
        // listeners' say: the engine's navigation carries another one, built without the
        // submitter's field and only when the form's own method is post.
        if (lastSubmit && lastSubmit.event.eventPhase === Event.NONE &&
            !lastSubmit.formData && lastSubmit.form === event.target) {
            lastSubmit.formData = event.formData;
            // The target, method and encoding as the page's submit handlers left them.
            lastSubmit.values = valuesOf(lastSubmit.form, lastSubmit.submitter);
        }
    }, true);
    // A trusted submit of the page's form (the user's, requestSubmit()): the navigation that
    // follows, unless a handler cancels it. Its event goes to the page's handlers as it is.
    window.addEventListener('submit', function(event) {
        var form = event.target;
        if (!event.isTrusted || !(form instanceof HTMLFormElement) || own.has(form))
            return;
        var submitter = event.submitter && event.submitter.form === form ? event.submitter : null;
        lastSubmit = {form: form, submitter: submitter, values: valuesOf(form, submitter),
                      event: event, formData: null};
    }, true);
    var needsTicket = function(url) {
        if (!/^https?:$/.test(url.protocol))
            return false;
        var host = url.hostname.replace(/^\[(.*)\]$/, '$1').toLowerCase();
        return !ticketHosts || ticketHosts.has(host);
    };
    var withoutQuery = function(url) {
        var bare = new URL(url);
        bare.search = '';
        bare.hash = '';
        return bare.href;
    };
    // The form whose submission the navigation is, with its method, encoding and target as the
    // submitter gave them; null when the navigation is no form's, or none can be told.
    var submissionOf = function(event, destination) {
        var submit = lastSubmit;
        lastSubmit = null;
        if (submit && !submit.event.defaultPrevented) {
            var values = submit.values;
            var action = values.method === 'get' ? withoutQuery(values.action) : values.action;
            var to = values.method === 'get' ? withoutQuery(destination) : destination;
            if (new URL(action).href.replace(/#.*$/, '') === to.replace(/#.*$/, ''))
                return {form: submit.form, values: values, formData: submit.formData,
                        submitted: true};
        }
        if (!event.formData)
            return null;
        // A form sent by script without a submit event: its own method is post, and it is
        // told by its address, when only one form of the document posts there.
        var found = Array.prototype.filter.call(document.forms, function(form) {
            var values = valuesOf(form, null);
            return values.method === 'post' && values.action === destination;
        });
        if (found.length !== 1)
            return null;
        return {form: found[0], values: valuesOf(found[0], null),
                formData: submittedList(found[0])};
    };
    // The entry list that form.submit() built for form: the last one built for it before the
    // navigate event's own, which the engine builds (and dispatches) just before the event.
    var submittedList = function(form) {
        var list = built.splice(0).filter(function(entry) { return entry.form === form; });
        return list.length > 1 ? list[list.length - 2].formData : null;
    };
    // What a navigation carries when it starts, to make it again; null for one that cannot be
    // made again as it was.
    var capture = function(event) {
        var navigation = captured(event);
        if (navigation) {
            // What the page gave the navigation that the one made again can carry: its listeners
            // see that one only (see the navigate listener).
            try {
                navigation.state = event.destination.getState();
            } catch (e) {
            }
            navigation.history = event.navigationType === 'replace' ? 'replace' : 'push';
        }
        return navigation;
    };
    var captured = function(event) {
        var destination = event.destination.url;
        var kind = event.navigationType;
        var click = lastClick;
        lastClick = null;
        var submission = submissionOf(event, destination);
        if (submission) {
            var values = submission.values;
            if (values.method === 'get')
                return {kind: kind, url: destination, method: 'get'};
            // The submission's own list holds the submitter's field; the navigation's does not.
            var formData = submission.formData || event.formData;
            if (values.method !== 'post' || !formData)
                return null;
            var entries = [];
            formData.forEach(function(value, name) { entries.push([name, value]); });
            return {kind: 'form', url: destination, method: 'post', entries: entries,
                    enctype: values.enctype, submitted: !!submission.submitted,
                    charset: submission.form.getAttribute('accept-charset') || ''};
        }
        if (event.formData)
            return null;
        if (click && click.anchor && !click.event.defaultPrevented &&
            click.anchor.href === destination && kind !== 'reload')
            return {kind: 'link', url: destination, method: 'get',
                    referrerPolicy: click.anchor.getAttribute('referrerpolicy') || '',
                    rel: click.anchor.getAttribute('rel') || ''};
        if (kind === 'push' || kind === 'replace' || kind === 'reload')
            return {kind: kind, url: destination, method: 'get'};
        return null;
    };
    var appendHidden = function(element) {
        element.style.display = 'none';
        own.add(element);
        (document.body || document.documentElement).appendChild(element);
    };
    var remake = function(navigation) {
        if (navigation.kind === 'form') {
            var form = document.createElement('form');
            form.method = 'post';
            form.action = navigation.url;
            form.enctype = navigation.enctype;
            form.target = '_self';
            form.noValidate = true;
            if (navigation.charset)
                form.setAttribute('accept-charset', navigation.charset);
            navigation.entries.forEach(function(entry) {
                // A hidden field named _charset_ would send the encoding's name instead of its
                // value: the entry's text goes in a text area, which keeps every character.
                var text = typeof entry[1] === 'string';
                var charset = text && entry[0].toLowerCase() === '_charset_';
                var input = document.createElement(charset ? 'textarea' : 'input');
                input.name = entry[0];
                if (charset) {
                    input.value = entry[1];
                } else if (text) {
                    input.type = 'hidden';
                    input.value = entry[1];
                } else {
                    input.type = 'file';
                    var files = new DataTransfer();
                    files.items.add(entry[1]);
                    input.files = files.files;
                }
                form.appendChild(input);
            });
            appendHidden(form);
            try {
                HTMLFormElement.prototype.submit.call(form);
            } finally {
                form.remove();
            }
        } else if (navigation.kind === 'link' &&
                   (navigation.referrerPolicy || /(^|\s)noreferrer(\s|$)/i.test(navigation.rel))) {
            // A link's own referrer policy goes only with a link: the one case of a get that
            // needs an element of the client's in the document.
            var anchor = document.createElement('a');
            anchor.href = navigation.url;
            anchor.target = '_self';
            if (navigation.referrerPolicy)
                anchor.setAttribute('referrerpolicy', navigation.referrerPolicy);
            if (navigation.rel)
                anchor.setAttribute('rel', navigation.rel);
            appendHidden(anchor);
            try {
                anchor.click();
            } finally {
                anchor.remove();
            }
        } else {
            // By location, with the history handling that the navigation had: no element of the
            // client's is added to the document. One that the page gave info or state through
            // the navigation interface is made again by the interface, in the page's world
            // (pageworld.js), so that its listeners get them as the page gave them.
            var api = window.navigation;
            var entry = api.currentEntry;
            navigation.given = madeInPageWorld(navigation);
            if (navigation.given) {
                // The state went with the navigation.
            } else if (navigation.kind === 'reload') {
                // A reload keeps its entry, which takes the state that the page gave it; one that
                // the page cancels leaves the state as it was.
                if (navigation.state !== undefined)
                    navigation.stateBefore = keepState(api, navigation.state);
                location.reload();
                if (navigation.stateBefore && (!navigation.made ||
                                               navigation.made.defaultPrevented))
                    keepState(api, navigation.stateBefore.state);
            } else if (navigation.history === 'replace') {
                location.replace(navigation.url);
            } else {
                location.assign(navigation.url);
            }
            // A listener of the page's took it into the document (transitionWhile): its entry
            // gets the state that the page gave the navigation.
            navigation.within = !!api.transition && (api.currentEntry !== entry ||
                                                     navigation.kind === 'reload');
            if (navigation.within && navigation.state !== undefined && !navigation.given)
                keepState(api, navigation.state);
        }
    };
    // Asks the script of the page's world to make navigation again with what the page gave it;
    // true when it did.
    var pageWorld = webdeskFrames.pageWorld;
    var madeInPageWorld = function(navigation) {
        if (!pageWorld || navigation.kind === 'link')
            return false;
        var ask = new CustomEvent(pageWorld, {
            cancelable: true,
            detail: JSON.stringify({url: navigation.url, kind: navigation.kind})
        });
        return !window.dispatchEvent(ask);
    };
    // Gives the current entry state; gives what it had before, or null when it cannot.
    var keepState = function(api, state) {
        try {
            var before = {state: api.currentEntry.getState()};
            api.updateCurrentEntry({state: state});
            return before;
        } catch (e) {
            return null;
        }
    };
    // The screen's answer for held navigation id: record names what it decided for the request
    // (0: nothing). A later navigation of the document replaced it meanwhile: it stays unsent.
    function again(id, record) {
        var navigation = held.get(id);
        if (!navigation)
            return;
        // Whatever went on since replaces it too, before it leaves those still held.
        settleSince();
        held.delete(id);
        if (navigation.replaced) {
            if (record)
                send('unmade', [record]);
            return;
        }
        if (record)
            send('making', [record]);
        reportSent(navigation);
        navigation.record = record;
        navigation.made = null;
        // Before it is being made: the replacement is a navigate event of its own.
        navigation.restore = addressAsThen(navigation);
        making = navigation;
        try {
            remake(navigation);
        } catch (e) {
        }
        // A form's submission begins a task later, and a link's may: its navigation settles once
        // it has begun, or when it never does.
        if (!navigation.made && making === navigation) {
            navigation.later = true;
            setTimeout(function() {
                if (making === navigation)
                    settle(navigation);
            }, 5000);
            return;
        }
        settle(navigation);
    }
    // The navigation made again has begun, or will not: the page's own listener may have
    // cancelled it, and then what was decided for it goes.
    function settle(navigation) {
        if (making === navigation)
            making = null;
        // One taken into the document has the address that the page's listener gave it.
        if (navigation.restore && !navigation.within)
            navigation.restore();
        navigation.restore = null;
        if (navigation.record &&
            (!navigation.made || navigation.made.defaultPrevented || navigation.within))
            send('unmade', [navigation.record]);
    }
    // The engine takes a navigation's referrer from its document's address when the navigation
    // begins: while it is made again, the document has the address it had when the navigation
    // was held, and afterwards the one it has now. Gives what puts it back; null when the
    // address has not changed.
    function addressAsThen(navigation) {
        var now = location.href;
        if (now === navigation.from)
            return null;
        var state = history.state;
        if (!ownReplace(state, navigation.from))
            return null;
        return function() { ownReplace(state, now); };
    }
    // The address changed for the moment by this script: no navigation of the page's.
    var replacing = false;
    function ownReplace(state, url) {
        replacing = true;
        try {
            history.replaceState(state, '', url);
            return true;
        } catch (e) {
            return false;
        } finally {
            replacing = false;
        }
    }
    // A navigation that went on, or that this script held, replaces every one held before it; one
    // that the page cancelled replaces none.
    function settleSince() {
        since.forEach(function(later) {
            if (later.held || !later.event.defaultPrevented)
                held.forEach(function(navigation) {
                    if (navigation.at < later.at)
                        navigation.replaced = true;
                });
        });
        since = [];
    }
    var order = 0;
    if (typeof navigation !== 'undefined') {
        navigation.addEventListener('navigate', function(event) {
            if (!event.isTrusted)
                return;
            if (replacing) {
                event.stopImmediatePropagation();
                return;
            }
            if (making && event.destination.url === making.url &&
                (making.kind === 'form') === (event.formData !== null)) {
                var made = making;
                made.made = event;
                making = null;
                // Once every listener has had the event.
                if (made.later)
                    setTimeout(function() { settle(made); }, 0);
                return;
            }
            // A navigation within the document (a fragment, the history API) is no load: it
            // goes as the page makes it, and ends nothing held.
            if (event.hashChange || event.destination.sameDocument ||
                event.downloadRequest !== null)
                return;
            var seen = {at: ++order, event: event, held: false};
            if (held.size) {
                // Those before it have been dispatched to every listener by now.
                settleSince();
                since.push(seen);
            }
            var destination = new URL(event.destination.url);
            var navigation = capture(event);
            if (!navigation)
                return;
            // Only a post that the screen may send itself with the session fields waits for it;
            // every other form goes as the engine sends it.
            var posts = navigation.kind === 'form' && navigation.submitted && !inFrame &&
                        navigation.enctype !== 'text/plain' && mayPostItself(destination);
            var ticket = needsTicket(destination);
            if (!event.cancelable || (!posts && !ticket)) {
                reportSent(navigation);
                return;
            }
            // The page's listeners see the navigation once, when it is made again: not cancelled,
            // so that they may cancel it or take it into the document themselves
            // (transitionWhile).
            event.preventDefault();
            event.stopImmediatePropagation();
            seen.held = true;
            navigation.from = location.href;
            navigation.at = seen.at;
            navigation.ticket = ticket;
            var id = ++heldCount;
            held.set(id, navigation);
            // One that the screen let go unanswered (a later one of the tab replaced it) waits
            // for nothing: only the last few are kept.
            if (held.size > 8)
                held.delete(held.keys().next().value);
            if (posts)
                postItself(id, navigation);
            else
                askTicket(id, navigation);
        });
    }
    function askTicket(id, navigation) {
        send('hold', [id, navigation.url, navigation.method], function(record) {
            // Decided at once: a ticket was ready, or the request carries none.
            if (record >= 0)
                again(id, record);
            else if (record === -2)
                held.delete(id);
        });
    }
    // Whether a form sent to url may be one that the screen posts itself: a target on the scheme,
    // host and port of a start address whose path as sent begins with the address's. Until the
    // screen has said which addresses these are, any may be.
    function mayPostItself(url) {
        if (!bridge)
            return true;
        if (!/^https?:$/.test(url.protocol))
            return false;
        var scheme = url.protocol.slice(0, -1);
        var host = url.hostname.replace(/^\[(.*)\]$/, '$1');
        var port = url.port ? Number(url.port) : scheme === 'https' ? 443 : 80;
        var path = sentPath(url);
        return (bridge.startPrefixes || []).some(function(start) {
            if (start.scheme !== scheme || start.host !== host || start.port !== port)
                return false;
            // A path that cannot be read here, or that letter case may read in another way
            // than here, is left to the screen.
            if (path === null || /[^\x00-\x7f]/.test(path + start.path))
                return true;
            return path.toLowerCase().startsWith(start.path.toLowerCase());
        });
    }
    // The path as the screen compares it with a start address's: each step decoded, and a "%"
    // or "/" that it then holds encoded again; null when a step does not decode.
    function sentPath(url) {
        try {
            var path = url.pathname.split('/').map(function(step) {
                return decodeURIComponent(step).replace(/%/g, '%25').replace(/\//g, '%2F');
            }).join('/');
            return path || '/';
        } catch (e) {
            return null;
        }
    }
    // A form of the page that the screen does not post, as it goes: its body is looked at for a
    // signing request.
    function reportSent(navigation) {
        if (navigation.kind !== 'form' || !navigation.submitted || inFrame || !bridge)
            return;
        bridge.formSent(navigation.url, 'post', bodyOf(navigation.entries).body);
    }
    // The screen's answer for a post held for it: it posts the form itself, refuses it as too
    // large, or leaves it to go as it was submitted (held once more when it needs a ticket).
    function postItself(id, navigation) {
        var declined = function() {
            if (!held.has(id))
                return;
            if (navigation.ticket)
                askTicket(id, navigation);
            else
                again(id, 0);
        };
        withBridge(function() {
            var built = bodyOf(navigation.entries);
            if (built.body.length > bridge.largestText) {
                bridge.formTooLarge(navigation.url, 'post', navigation.enctype, function(refused) {
                    if (refused)
                        held.delete(id);
                    else
                        declined();
                });
                return;
            }
            var multipart = navigation.enctype === 'multipart/form-data';
            bridge.formPost(navigation.url, 'post', navigation.enctype, built.body,
                            multipart ? built.parts : [], function(upload) {
                if (upload === 0) {
                    declined();
                    return;
                }
                held.delete(id);
                if (upload > 0 && multipart)
                    sendFiles(upload, built.files);
            });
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
    function valuesOf(form, submitter) {
        var own = function(name) { return submitter && submitter.hasAttribute('form' + name); };
        return {
            action: own('action') ? submitter.formAction : form_.action.call(form),
            method: own('method') ? submitter.formMethod : form_.method.call(form),
            enctype: own('enctype') ? submitter.formEnctype : form_.enctype.call(form),
            target: own('target') ? submitter.formTarget : form_.target.call(form)
        };
    }
    // A submission's entry list as the screen reads it: the fields URL-encoded and as parts (a
    // file as its name, type and size), and the files. Line breaks in names and text go as CR LF,
    // as the engine encodes them.
    function bodyOf(entries) {
        var fields = new URLSearchParams();
        var parts = [];
        var files = [];
        var lines = function(text) { return text.replace(/\r\n|\r|\n/g, '\r\n'); };
        entries.forEach(function(entry) {
            var name = lines(entry[0]);
            var value = typeof entry[1] === 'string' ? lines(entry[1]) : entry[1];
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
    // thread long. A slice that cannot be read, or comes short, ends the upload. A quarter of a
    // MiB: the screen's thread takes each message into fresh memory several times its size (the
    // message, its text, the decoded bytes), and on a busy machine that maps fresh memory slowly,
    // slices of a whole MiB held the window up to a fifth of a second each; with these the upload
    // takes about as long.
    var sliceBytes = 1 << 18;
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
})();
