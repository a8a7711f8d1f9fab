// Helpers of the web-view tests: the web application peer with its request log, a recorder of
// the events the web screen sends to its parent, and a card check that answers as told.
#pragma once

#include <functional>

#include "acardcheck.h"
#include "nettestsupport.h"
#include "tpxuserevent.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

namespace webtest {

struct Request {
    QString method;
    QString path;
    QMap<QString, QString> headers; // names in lower case
    QString body;
    bool tls = false;
};

// tools/testservers/webapp.py on 127.0.0.1, plain and TLS on one port, logging every request.
class WebApp {
public:
    WebApp(const std::string& cert, const std::string& key, const std::string& logFile)
        : log(QString::fromStdString(logFile)) {
        process = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{
            WEBTEST_PYTHON, WEBTEST_WEBAPP, "--cert", cert, "--key", key, "--log", logFile});
        if (!process->waitForOutput("\n", 10000))
            throw std::runtime_error("webapp.py did not start: " + process->output());
        const std::string& out = process->output();
        listenPort = std::stoi(out.substr(out.find("PORT ") + 5));
    }
    int port() const { return listenPort; }

    // "http://localhost:PORT" + path, or with https / another host name.
    QString url(const QString& path, const QString& scheme = "http",
                const QString& host = "localhost") const {
        return scheme + "://" + host + ":" + QString::number(listenPort) + path;
    }

    QList<Request> requests() const {
        QList<Request> all;
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return all;
        while (!file.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();
            Request r;
            r.method = o["method"].toString();
            r.path = o["path"].toString();
            r.body = o["body"].toString();
            r.tls = o["tls"].toBool();
            const QJsonObject h = o["headers"].toObject();
            for (auto it = h.begin(); it != h.end(); ++it)
                r.headers[it.key().toLower()] = it.value().toString();
            all.append(r);
        }
        return all;
    }

    // The requests for path (the target without its query), in arrival order.
    QList<Request> requestsTo(const QString& path) const {
        QList<Request> found;
        for (const Request& r : requests())
            if (r.path.section('?', 0, 0) == path)
                found.append(r);
        return found;
    }

private:
    QString log;
    std::unique_ptr<nettest::ChildProcess> process;
    int listenPort = 0;
};

// Stands in for the page stack whose event filter is the main window.
class EventRecorder : public QObject {
public:
    struct Event {
        int code;
        QString text;
    };
    explicit EventRecorder(QObject* watched) { watched->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (auto* e = dynamic_cast<TPXUserEvent*>(event)) {
            events.append({e->code, e->text});
            return true;
        }
        return false;
    }
    QList<Event> withCode(int code) const {
        QList<Event> found;
        for (const Event& e : events)
            if (e.code == code)
                found.append(e);
        return found;
    }

    QList<Event> events;
};

class FakeCardCheck : public ACardCheck {
public:
    int checkCardSerialNumber() override {
        ++calls;
        if (during)
            during();
        return answer;
    }
    int answer = 1;
    int calls = 0;
    // Runs inside the check, as the check's box and its event loop do.
    std::function<void()> during;
};

} // namespace webtest
