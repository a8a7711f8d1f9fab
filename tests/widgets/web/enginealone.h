// A plain web view in the screen's profile, with neither the form script nor the interceptor:
// the engine alone, whose requests and events the screen's are to match.
#pragma once

#include "enginestall.h"
#include "waituntil.h"

#include <QUrl>
#include <QVariant>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <iostream>
#include <memory>
#include <optional>

namespace webtest {

// What script gives in page's own world, once it has answered; invalid when it does not.
inline QVariant evaluateIn(QWebEnginePage* page, const QString& script) {
    const auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    waitUntil([&] { return result->has_value(); });
    return result->value_or(QVariant());
}

class EngineAlone {
public:
    EngineAlone() {
        view.resize(800, 600);
        view.show();
    }
    // Loads url and waits until it has loaded. Under load the engine alone now and then starts
    // a load and never commits it, or ends it unloaded, with no code of the client's involved:
    // then the load is made again once, as the client's tab does, and the test says so.
    bool show(const QString& url) {
        made = 1;
        if (enginestall::markedHere()) {
            std::cout << "[ NOTE     ] the engine stalled earlier in this case: "
                      << url.toStdString() << " is not waited for\n";
            return false;
        }
        const Shown first = load(url, kStallMs);
        if (first == Shown::loaded)
            return true;
        std::cout << "[ NOTE     ] the engine alone "
                  << (first == Shown::stalled ? "did not finish loading " : "failed to load ")
                  << url.toStdString() << " within " << kStallMs << " ms (it shows "
                  << view.url().toString().toStdString() << "): made again once\n";
        // The stopped load's end is not taken for the next one's.
        view.stop();
        waitUntil([&] { return !view.page()->isLoading(); }, 5000);
        made = 2;
        // A load that was merely slow is slow again: the second one has time for that.
        if (load(url, 3 * kStallMs) == Shown::loaded)
            return true;
        // Nothing of the client's is in this view.
        enginestall::mark("the engine alone did not load " + url.toStdString() +
                          " when made again either");
        return false;
    }
    // The loads the last show() made: 2 when it made its load again.
    int loads() const { return made; }
    void run(const QString& script) { view.page()->runJavaScript(script); }
    QVariant evaluate(const QString& script) { return evaluateIn(view.page(), script); }
    QString title() const { return view.title(); }
    QUrl url() const { return view.url(); }
    QWebEngineHistory* history() const { return view.history(); }
    QWebEnginePage* page() const { return view.page(); }
    // Where the user's mouse and keys go.
    QWidget* input() const { return view.focusProxy(); }

private:
    // Longer than a loaded machine's slowest load that commits.
    static constexpr int kStallMs = 20000;
    int made = 0;
    enum class Shown { loaded, failed, stalled };
    Shown load(const QString& url, int timeoutMs) {
        bool done = false;
        bool ok = false;
        const auto loaded = QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool r) {
            done = true;
            ok = r;
        });
        view.load(QUrl(url));
        const bool came = waitUntil([&] { return done; }, timeoutMs);
        QObject::disconnect(loaded);
        return !came ? Shown::stalled : ok ? Shown::loaded : Shown::failed;
    }

    QWebEngineView view;
};

} // namespace webtest
