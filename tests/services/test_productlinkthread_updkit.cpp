// The product-link thread with the real update library against the update server, which
// listens on its fixed port inside a network namespace of the test's own.
#include "productlinkthread.h"

#include "nettestsupport.h"
#include "tconnection.h"
#include "updateserver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <string>

namespace {

std::string passPhrase() {
    char buf[64] = {};
    const int length = pemPasswordCallback(buf, sizeof buf, 0, nullptr);
    return std::string(buf, static_cast<std::size_t>(length));
}

QString pngBase64() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

class ProductLinkWithUpdkit : public testing::Test {
protected:
    ProductLinkWithUpdkit() {
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
    }

    // body's text, run in a network namespace of its own, where the update server can have its
    // fixed port and the library finds it under "localhost".
    std::string inPrivateNetwork(const std::function<std::string()>& body) {
        std::string result;
        const bool ran = nettest::runInPrivateNetwork(
            {},
            [&] {
                ::setenv("UPDKIT_SERVER_HOST", "localhost", 1);
                return body();
            },
            result);
        return ran ? result : "the update server's fixed port needs a network namespace: " + result;
    }

    nettest::TempWorkDir workDir;
    const std::string certs = nettest::certificateDir(passPhrase());
};

// The server offers a picture until it is told to offer none; the thread polls it, carrying the
// picture's id, and ends with the last answer's link.
TEST_F(ProductLinkWithUpdkit, PollsTheUpdateServerUntilItOffersNoPicture) {
    const std::string result = inPrivateNetwork([&]() -> std::string {
        UpdateServer server(certs, "host", {9112});
        server.setConfig(QJsonObject{{"image", QJsonObject{{"imageid", "4"},
                                                           {"imageurl", "http://shop/4"},
                                                           {"seconds", "1"},
                                                           {"data", pngBase64()}}}});
        ProductLinkThread::Timings timings;
        timings.secondMs = 50;
        timings.library = UPDKIT_LIBRARY;
        ProductLinkThread thread(nullptr, nullptr, timings);
        thread.setEnabled(1);
        thread.start();
        for (int i = 0; i < 400 && server.requests().size() < 3; ++i)
            QThread::msleep(50);
        std::string link;
        thread.getProductLink(link);
        server.setConfig(
            QJsonObject{{"image", QJsonObject{{"imageid", "0"}, {"imageurl", "http://shop/end"}}}});
        if (!thread.wait(QDeadlineTimer(30000)))
            return "FAILED: the thread did not end";
        std::string last;
        const int answer = thread.getProductLink(last);
        const auto requests = server.requests();
        std::string lines;
        for (const auto& r : requests)
            lines += r.line == "GET image HTTP/1.0" ? "" : " other:" + r.line;
        const bool carried =
            requests.size() >= 2 && requests[1].raw.find("<lastid>4</lastid>") != std::string::npos;
        return link + " " + std::to_string(answer) + " " + last + lines +
               (carried ? "" : " lastid not carried");
    });
    EXPECT_EQ(result, "http://shop/4 1 http://shop/end");
}

// The server takes the image request and never answers, so the call waits out the reply time of
// minutes. The thread is destroyed within a second all the same. The call it let go ends once
// its connection does, touching nothing of the destroyed thread: until then the library refuses
// another call as busy, afterwards it answers one.
TEST_F(ProductLinkWithUpdkit, DestroyedWithinASecondWhileTheServerStalls) {
    const std::string result = inPrivateNetwork([&]() -> std::string {
        auto server = std::make_unique<UpdateServer>(certs, "host", std::vector<int>{9112});
        server->setConfig(QJsonObject{{"silent", QJsonArray{"image"}}});
        ProductLinkThread::Timings timings;
        timings.library = UPDKIT_LIBRARY;
        auto thread = std::make_unique<ProductLinkThread>(nullptr, nullptr, timings);
        thread->setEnabled(1);
        thread->start();
        for (int i = 0; i < 400 && server->requests().empty(); ++i)
            QThread::msleep(25);
        if (server->requests().empty())
            return "FAILED: no image request arrived";
        QElapsedTimer clock;
        clock.start();
        thread.reset();
        const qint64 ms = clock.elapsed();
        server.reset();
        server = std::make_unique<UpdateServer>(certs, "host", std::vector<int>{9112});
        server->setConfig(QJsonObject{{"image", QJsonObject{{"imageid", "0"}}}});
        void* library = ::dlopen(UPDKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        const auto getImage = reinterpret_cast<ProductLinkCall::GetImage>(
            library ? ::dlsym(library, "getImage") : nullptr);
        if (!getImage)
            return "FAILED: the library was not loaded any more";
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ProductLinkCall::Values values;
            ended = getImage(&values.lastId, &values.imageUrl, &values.seconds, &values.data) == 1;
            if (!ended)
                QThread::msleep(50);
        }
        ::dlclose(library);
        return (ms < 1000 ? std::string("destroyed within 1 s")
                          : "destruction took " + std::to_string(ms) + " ms") +
               (ended ? "" : ", the call let go never ended");
    });
    EXPECT_EQ(result, "destroyed within 1 s");
}

} // namespace
