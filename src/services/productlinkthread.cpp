#include "productlinkthread.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QIcon>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPixmap>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace {

const char location[] = ".\\src\\productlinkthread.cpp:run()";

void anchor() {}

std::string folderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

} // namespace

// The thread posts no events: the owner is taken for the callers' sake only.
ProductLinkThread::ProductLinkThread(QObject* owner, QToolButton* button)
    : ProductLinkThread(owner, button, Timings()) {}

ProductLinkThread::ProductLinkThread(QObject*, QToolButton* button, Timings timings)
    : TWorkerThread(5), button(button), timings(std::move(timings)) {}

ProductLinkThread::~ProductLinkThread() {
    stop();
    QThread::wait();
}

void ProductLinkThread::stop() {
    TWorkerThread::stop();
    std::shared_ptr<ProductLinkCall> call;
    {
        QMutexLocker locker(&mutex);
        call = current;
    }
    if (call)
        call->abandon();
}

std::string ProductLinkThread::defaultLibraryPath() {
    Dl_info info{};
    link_map* module = nullptr;
    std::string file;
    if (dladdr1(reinterpret_cast<void*>(&anchor), &info, reinterpret_cast<void**>(&module),
                RTLD_DL_LINKMAP) &&
        module && module->l_name && module->l_name[0] != '\0') {
        file = module->l_name;
    } else {
        // Linked into the program itself: the program's own file.
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length > 0)
            file.assign(buffer, static_cast<std::size_t>(length));
    }
    return folderOf(file) + "/libupdkit.so";
}

int ProductLinkThread::getProductLink(std::string& url) {
    QMutexLocker locker(&mutex);
    url = productLink;
    return productLink.empty() ? 0 : 1;
}

void ProductLinkThread::show(const QImage& picture) {
    // Runs where this object lives, the GUI thread; a button deleted meanwhile is left alone.
    QMetaObject::invokeMethod(
        this,
        [this, picture] {
            if (!button)
                return;
            button->hide();
            button->setIcon(QIcon(QPixmap::fromImage(picture)));
            button->show();
        },
        Qt::QueuedConnection);
}

bool ProductLinkThread::pause(int seconds) {
    QMutexLocker locker(&mutex);
    if (!running)
        return false;
    // A pause of 0 would poll the update server without a break.
    const qint64 ms = static_cast<qint64>(std::max(seconds, 1)) * timings.secondMs;
    wakeUp.wait(&mutex, QDeadlineTimer(ms));
    return running != 0;
}

bool ProductLinkThread::callGetImage(const std::string& library, ProductLinkCall::GetImage getImage,
                                     ProductLinkCall::Values& values, int& result) {
    std::shared_ptr<ProductLinkCall> call;
    {
        QMutexLocker locker(&mutex);
        if (stopping)
            return false;
        call = ProductLinkCall::start(library, getImage, values);
        current = call;
    }
    // Without a thread for it the call counts as failed, and is tried again after the pause.
    if (!call) {
        result = 0;
        return true;
    }
    const bool answered = call->wait(values, result);
    QMutexLocker locker(&mutex);
    current.reset();
    return answered;
}

void ProductLinkThread::poll(const std::string& library, void* symbol) {
    const auto getImage = reinterpret_cast<ProductLinkCall::GetImage>(symbol);
    ProductLinkCall::Values values;
    values.seconds = 60;
    int result = 0;
    QImage picture;
    {
        QMutexLocker locker(&mutex);
        values.imageUrl = productLink;
    }
    // Keeps the answer's link; true when the answer offers no picture, which ends polling.
    const auto noPicture = [&] {
        QMutexLocker locker(&mutex);
        productLink = values.imageUrl;
        if (result != 1 || values.lastId != 0)
            return false;
        if (productLink.empty())
            productLink = "about:blank";
        enabled = 0;
        return true;
    };
    // The network calls run without the lock, so the GUI thread never waits for the server.
    if (!callGetImage(library, getImage, values, result) || noPicture())
        return;
    for (;;) {
        bool on;
        {
            QMutexLocker locker(&mutex);
            on = enabled != 0;
        }
        if (on) {
            if (!callGetImage(library, getImage, values, result) || noPicture())
                return;
            if (result == 1) {
                QImage next;
                // A picture that does not decode leaves the last one on the button.
                if (next.loadFromData(
                        QByteArray(values.data.data(), static_cast<qsizetype>(values.data.size())),
                        "PNG"))
                    picture = next;
                show(picture);
            }
        }
        if (!pause(values.seconds))
            return;
    }
}

void ProductLinkThread::run() {
    {
        QMutexLocker locker(&mutex);
        startRunning();
    }
    const std::string path = timings.library.empty() ? defaultLibraryPath() : timings.library;
    // Kept mapped after the release: code of the library may still be registered elsewhere.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* symbol = library ? ::dlsym(library, "getImage") : nullptr;
    if (!symbol) {
        const char* reason = ::dlerror();
        std::printf("Function 'getImage' not found in DLL\n");
        std::fflush(stdout);
        setLastError(location, 1, "Function 'getImage' not found in DLL",
                     path + ": " + (reason ? reason : ""));
    } else {
        poll(path, symbol);
    }
    if (library)
        ::dlclose(library);
    QMutexLocker locker(&mutex);
    enabled = 0;
    running = 0;
    statusText.clear();
    statusCode = 0;
}
