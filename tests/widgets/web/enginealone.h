// A plain web view in the screen's profile, with neither the form script nor the interceptor:
// the engine alone, whose requests and events the screen's are to match.
#pragma once

#include "waituntil.h"

#include <QUrl>
#include <QVariant>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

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
    bool show(const QString& url) {
        bool done = false;
        bool ok = false;
        const auto loaded = QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool r) {
            done = true;
            ok = r;
        });
        view.load(QUrl(url));
        const bool came = waitUntil([&] { return done; }, 20000);
        QObject::disconnect(loaded);
        return came && ok;
    }
    void run(const QString& script) { view.page()->runJavaScript(script); }
    QVariant evaluate(const QString& script) { return evaluateIn(view.page(), script); }
    QString title() const { return view.title(); }
    QUrl url() const { return view.url(); }
    QWebEngineHistory* history() const { return view.history(); }
    QWebEnginePage* page() const { return view.page(); }

private:
    QWebEngineView view;
};

} // namespace webtest
