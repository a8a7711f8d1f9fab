// tools/testservers/updateserver.py as a test peer: its replies come from a JSON file that the
// test rewrites, every request it received is read back from its log.
#pragma once

#include "nettestsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// One parsed line of the server's log. A key that is absent or of another JSON type leaves port at
// 0 or the string empty, because the Qt conversions used by requests() fall back to those values.
struct LoggedRequest {
    int port = 0;
    std::string line;
    std::string raw; // the whole request as it arrived (Latin-1)
};

// One object stands for one server process and one temporary directory. The unique_ptr member and
// the declared destructor rule out copying and moving, so the directory has a single owner that
// deletes it.
class UpdateServer {
public:
    // ports: 0 picks a free port. certName names the server's certificate pair in certs.
    UpdateServer(const std::string& certs, const std::string& certName,
                 const std::vector<int>& ports = {0})
        : dir(makeDir()) {
        // The child gets the path of config.json on its command line, so the file is put there
        // first, holding an empty object.
        setConfig(QJsonObject{});
        std::vector<std::string> argv{UPDKIT_PYTHON, UPDKIT_SERVER_SCRIPT,
                                      "--cert",      certs + "/" + certName + ".pem",
                                      "--key",       certs + "/" + certName + ".key",
                                      "--config",    dir + "/config.json",
                                      "--log",       dir + "/requests.log"};
        for (int port : ports) {
            argv.push_back("--port");
            argv.push_back(std::to_string(port));
        }
        child = std::make_unique<nettest::ChildProcess>(argv);
        if (!child->waitForOutput("READY", 15000))
            throw std::runtime_error("update server did not start: " + child->output());
        // Port numbers are taken from the child's output because a requested 0 says nothing about
        // the port really opened. The words "PORT 40123" put 40123 into listening, in the order of
        // output.
        std::istringstream lines(child->output());
        std::string word;
        while (lines >> word)
            if (word == "PORT") {
                int port = 0;
                lines >> port;
                listening.push_back(port);
            }
    }
    ~UpdateServer() {
        // The child object is destroyed before the directory that its process was given is
        // deleted.
        child.reset();
        std::string command = "rm -rf '" + dir + "'";
        int ignored = std::system(command.c_str());
        (void)ignored;
    }

    // An index without a listening port throws std::out_of_range.
    int port(std::size_t index = 0) const { return listening.at(index); }

    void setConfig(const QJsonObject& config) {
        std::ofstream out(dir + "/config.json.new", std::ios::binary);
        out << QJsonDocument(config).toJson().toStdString();
        // Closing flushes the text, so the rename that follows puts a complete file in place.
        // Renaming within one directory replaces the old name atomically: a reader finds the old
        // configuration or the new one, not half of each.
        out.close();
        std::rename((dir + "/config.json.new").c_str(), (dir + "/config.json").c_str());
    }

    std::vector<LoggedRequest> requests() const {
        std::vector<LoggedRequest> out;
        std::ifstream in(dir + "/requests.log", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            // Latin-1 turns each character up to U+00FF back into one byte, so U+00E9 in the log
            // becomes the byte E9 again.
            out.push_back({o["port"].toInt(), o["line"].toString().toStdString(),
                           o["raw"].toString().toLatin1().toStdString()});
        }
        return out;
    }

private:
    static std::string makeDir() {
        std::string pattern = "/tmp/updkit-server-XXXXXX";
        // mkdtemp overwrites the X characters in place, which is why it gets the string's own
        // writable buffer.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    std::string dir;
    std::unique_ptr<nettest::ChildProcess> child;
    std::vector<int> listening;
};
