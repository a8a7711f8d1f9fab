(function(asked) {
    // In the page's own world, before any script of the page runs: the info and the destination's
    // state that the page gives a navigation of the navigation interface stay in this world, and
    // only a navigation made again from here gives them to the page's navigate event. The form
    // script, which holds the navigation, cannot make it so itself: the engine's renderer fails
    // when a navigate() or reload() called from that script's world is cut short by a later
    // navigation, and not when the page's world called it. What the page may change later (the
    // interface's methods, the event's getters) is taken now; all this script does is what the
    // page could do itself, so a page that reaches it gains nothing.
    if (typeof navigation === 'undefined' || typeof NavigateEvent === 'undefined')
        return;
    var api = navigation;
    var navigate = Navigation.prototype.navigate;
    var reload = Navigation.prototype.reload;
    var getter = function(type, name) {
        return Object.getOwnPropertyDescriptor(type.prototype, name).get;
    };
    var info = getter(NavigateEvent, 'info');
    var kind = getter(NavigateEvent, 'navigationType');
    var destination = getter(NavigateEvent, 'destination');
    var url = getter(NavigationDestination, 'url');
    var getState = NavigationDestination.prototype.getState;
    var detail = getter(CustomEvent, 'detail');
    var preventDefault = Event.prototype.preventDefault;
    var listen = EventTarget.prototype.addEventListener;
    var parse = JSON.parse;
    var then = Promise.prototype.then;
    var ignore = function() {};
    // What the page gave its latest navigations: those of the interface that the form script
    // holds are among them.
    var given = [];
    // Registered before any other listener, this script running first: it hears every
    // navigation, also those that the form script holds and stops.
    listen.call(api, 'navigate', function(event) {
        var to = destination.call(event);
        var state;
        try {
            state = getState.call(to);
        } catch (e) {
        }
        given[given.length] = {url: url.call(to), kind: kind.call(event), info: info.call(event),
                               state: state};
        if (given.length > 8)
            given = given.slice(1);
    });
    // The form script asks for a held navigation to be made again from here: it is, when the
    // page gave it info or state, and the event is cancelled to say so.
    listen.call(window, asked, function(event) {
        var what = null;
        try {
            what = parse(detail.call(event));
        } catch (e) {
        }
        if (!what || typeof what.url !== 'string')
            return;
        var found = null;
        for (var i = given.length - 1; i >= 0 && !found; --i)
            if (given[i].url === what.url && given[i].kind === what.kind)
                found = given[i];
        if (!found || (found.info === undefined && found.state === undefined))
            return;
        given = [];
        var options = {info: found.info};
        if (found.state !== undefined)
            options.state = found.state;
        var result;
        try {
            if (what.kind === 'reload') {
                result = reload.call(api, options);
            } else {
                options.history = what.kind === 'replace' ? 'replace' : 'push';
                result = navigate.call(api, what.url, options);
            }
        } catch (e) {
            // Refused at once (the document is being left): the form script makes it its way,
            // and the page's error handlers hear nothing of this script's.
            return;
        }
        // Its promises are the client's: one that a later navigation cuts short rejects unheard.
        then.call(result.committed, ignore, ignore);
        then.call(result.finished, ignore, ignore);
        preventDefault.call(event);
    }, true);
})
