// tools/testservers/guiserver.py as a child process of a test. Needs GUISERVER_SCRIPT.
#pragma once

#include "nettestsupport.h"
#include "waituntil.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// tools/testservers/guiserver.py, steered through its standard input.
class GuiServer {
public:
    explicit GuiServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{NETTEST_PYTHON, GUISERVER_SCRIPT};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<nettest::ChildProcess>(argv);
        if (!process->waitForOutput("PORT ", 10000))
            throw std::runtime_error("guiserver.py did not start: " + process->output());
        process->waitForOutput("\n", 2000);
        const std::string& out = process->output();
        listenPort = std::stoi(out.substr(out.find("PORT ") + 5));
    }
    int port() const { return listenPort; }

    void send(const QJsonObject& command) {
        process->writeInput(QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString() +
                            "\n");
    }
    void request(const std::string& body) {
        send({{"request", QString::fromLatin1(body.data(), body.size())}});
    }

    // The events printed so far, oldest first. Each line is read once: an answer event can
    // carry megabytes, and a test polls for events many times.
    std::vector<QJsonObject> events() {
        process->waitForOutput("\x01", 0); // collect what has been printed
        const std::string& out = process->output();
        for (std::size_t end; (end = out.find('\n', parsedUpTo)) != std::string::npos;
             parsedUpTo = end + 1) {
            const QJsonDocument doc = QJsonDocument::fromJson(
                QByteArray::fromRawData(out.data() + parsedUpTo, qsizetype(end - parsedUpTo)));
            if (doc.isObject() && doc.object().contains("event"))
                parsed.push_back(doc.object());
        }
        return parsed;
    }
    std::vector<QJsonObject> eventsNamed(const QString& name) {
        std::vector<QJsonObject> out;
        for (const QJsonObject& e : events())
            if (e["event"].toString() == name)
                out.push_back(e);
        return out;
    }
    bool waitForEvents(const QString& name, std::size_t count, int timeoutMs = 10000) {
        return waitUntil([&] { return eventsNamed(name).size() >= count; }, timeoutMs);
    }

private:
    std::unique_ptr<nettest::ChildProcess> process;
    int listenPort = 0;
    std::vector<QJsonObject> parsed;
    std::size_t parsedUpTo = 0;
};

// A text of the server's events as the Latin-1 bytes it stands for.
inline std::string latin1(const QJsonValue& value) {
    return value.toString().toLatin1().toStdString();
}
