// tools/testservers/webapp.py as the peer of a test, and the requests it logged.
#pragma once

#include "nettestsupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The requests of a peer's log, one JSON object each, in arrival order.
inline std::vector<QJsonObject> logged(const std::string& path) {
    std::ifstream in(path);
    std::vector<QJsonObject> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return out;
}

// tools/testservers/webapp.py on 127.0.0.1, plain HTTP and TLS on one port (with the host
// certificate of certs), logging every request to log.
class WebApp {
public:
    // One part of a multipart body.
    struct Part {
        QString name;
        QString filename; // empty for a field
        qint64 size = 0;
        QString sha256;
        QString value; // empty for a large part
    };
    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> headers; // names in lower case
        QString body;                   // empty for a large body: size and sha256 instead
        qint64 size = 0;
        QString sha256;
        QList<Part> parts; // of a multipart body
        bool tls = false;
        // When the peer had read it, on the system's monotonic clock in seconds.
        double at = 0;
        // When its first bytes reached the system, as the kernel stamped them on receipt: seconds
        // on the real-time clock, however late the peer read them.
        double arrived = 0;
    };

    WebApp(const std::string& certs, const std::string& log) : log(log) {
        process = std::make_unique<nettest::ChildProcess>(
            std::vector<std::string>{NETTEST_PYTHON, WEBAPP_SCRIPT, "--cert", certs + "/host.pem",
                                     "--key", certs + "/host.key", "--log", log});
        if (!process->waitForOutput("PORT ", 10000) || !process->waitForOutput("\n", 2000))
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
        for (const QJsonObject& o : logged(log)) {
            Request r;
            r.method = o["method"].toString();
            r.path = o["path"].toString();
            r.body = o["body"].toString();
            r.tls = o["tls"].toBool();
            r.at = o["at"].toDouble();
            r.arrived = o["arrived"].toDouble();
            r.size = o["size"].toInteger();
            r.sha256 = o["sha256"].toString();
            for (const QJsonValue& p : o["parts"].toArray()) {
                const QJsonObject part = p.toObject();
                r.parts.append({part["name"].toString(), part["filename"].toString(),
                                part["size"].toInteger(), part["sha256"].toString(),
                                part["value"].toString()});
            }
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
    std::string log;
    std::unique_ptr<nettest::ChildProcess> process;
    int listenPort = 0;
};
