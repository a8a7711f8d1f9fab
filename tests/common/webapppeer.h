// tools/testservers/webapp.py as the peer of a test, and the requests it logged.
#pragma once

#include "nettestsupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// tools/testservers/webapp.py on one port for plain HTTP and TLS, logging every request.
class WebApp {
public:
    WebApp(const std::string& certs, const std::string& log) {
        process = std::make_unique<nettest::ChildProcess>(
            std::vector<std::string>{NETTEST_PYTHON, WEBAPP_SCRIPT, "--cert", certs + "/host.pem",
                                     "--key", certs + "/host.key", "--log", log});
        if (!process->waitForOutput("PORT ", 10000) || !process->waitForOutput("\n", 2000))
            throw std::runtime_error("webapp.py did not start: " + process->output());
        const std::string& out = process->output();
        listenPort = std::stoi(out.substr(out.find("PORT ") + 5));
    }
    int port() const { return listenPort; }

private:
    std::unique_ptr<nettest::ChildProcess> process;
    int listenPort = 0;
};

inline std::vector<QJsonObject> logged(const std::string& path) {
    std::ifstream in(path);
    std::vector<QJsonObject> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return out;
}
