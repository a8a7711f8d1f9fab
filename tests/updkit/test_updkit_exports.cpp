// The library as its callers see it: loaded with dlopen, only its entry points visible, the
// update server reached under its fixed port in a network namespace of the test's own.
#include "nettestsupport.h"
#include "tconnection.h"
#include "updateserver.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <set>
#include <string>

namespace {

using GetImage = int (*)(int*, std::string*, int*, std::string*);

// The length returned by the callback decides how much of buf becomes the pass phrase, so a
// terminator is not needed. It has to lie between 0 and the 64 bytes of buf.
std::string passPhrase() {
    char buf[64] = {};
    int length = pemPasswordCallback(buf, sizeof buf, 0, nullptr);
    return std::string(buf, static_cast<std::size_t>(length));
}

// Runs nm over the library's dynamic symbols and keeps the last word of each output line, so a
// line such as "0000000000001139 T getImage" yields "getImage". The library's path is a string
// literal joined into the command at compile time.
std::set<std::string> exportedNames() {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" UPDKIT_LIBRARY "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[512];
    // If nm cannot be started the loop is skipped and the set stays empty, which makes the
    // comparison in the test fail rather than pass by accident.
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        text.erase(text.find_last_not_of("\n") + 1);
        // Without a space rfind gives npos, and npos + 1 is 0, so such a line is taken whole.
        names.insert(text.substr(text.rfind(' ') + 1));
    }
    if (pipe)
        ::pclose(pipe);
    return names;
}

TEST(UpdkitExports, OnlyTheEntryPointsAreExported) {
    // Comparing whole sets catches a missing entry point as well as an extra symbol. nm is not
    // asked to demangle, so the plain names also show that the three functions have C linkage.
    EXPECT_EQ(exportedNames(), (std::set<std::string>{"checkStampora", "checkVeskor", "getImage"}));
}

// getImage through dlsym against the server on its fixed port, with the host taken from the
// environment when the library is loaded.
TEST(UpdkitExports, GetImageThroughDlopen) {
    const std::string certs = nettest::certificateDir(passPhrase());
    nettest::TempWorkDir workDir;
    nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
    nettest::copyFile(certs + "/ca.pem", "cacert.pem");
    std::string result;
    bool ran = nettest::runInPrivateNetwork(
        {},
        [&]() -> std::string {
            UpdateServer server(certs, "host", {9112});
            // The data field is Base64: "UE5H" decodes to the three letters "PNG" expected at the
            // end of the result line.
            server.setConfig(QJsonObject{{"image", QJsonObject{{"imageid", "4"},
                                                               {"imageurl", "http://x/y"},
                                                               {"seconds", "12"},
                                                               {"data", "UE5H"}}}});
            ::setenv("UPDKIT_SERVER_HOST", "localhost", 1);
            // RTLD_NOW resolves all symbols here, so an unresolved one shows up as a failed dlopen
            // and not in the middle of the call to getImage.
            void* library = ::dlopen(UPDKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return std::string("FAILED: dlopen ") + ::dlerror();
            // dlsym knows nothing of types: the GetImage alias has to be kept in step with the
            // library's signature by hand.
            auto getImage = reinterpret_cast<GetImage>(::dlsym(library, "getImage"));
            if (!getImage)
                return "FAILED: no getImage";
            // The id sent differs from the 4 in the reply, so the expected text can only come
            // about if getImage writes the new id back.
            int id = 3;
            std::string url, data;
            int seconds = 0;
            int r = getImage(&id, &url, &seconds, &data);
            const auto requests = server.requests();
            ::dlclose(library);
            // The outcome leaves the private network as one line of text: return value, id, url,
            // seconds, data, then the request line and port if exactly one request came in,
            // otherwise the number of requests.
            return std::to_string(r) + " " + std::to_string(id) + " " + url + " " +
                   std::to_string(seconds) + " " + data + " " +
                   (requests.size() == 1 ? requests[0].line + " " + std::to_string(requests[0].port)
                                         : "requests " + std::to_string(requests.size()));
        },
        result);
    ASSERT_TRUE(ran) << "the update server's fixed port needs a network namespace: " << result;
    EXPECT_EQ(result, "1 4 http://x/y 12 PNG GET image HTTP/1.0 9112");
}

} // namespace
