#pragma once

#include "productlinkcall.h"
#include "tworkerthread.h"

#include <QImage>
#include <QPointer>
#include <QToolButton>
#include <memory>
#include <string>

class QObject;

// Keeps the picture and the target of the product-link button current: binds the update
// library at run time, asks it for the current picture in a loop and keeps the link that the
// product-link slot opens. The picture is decoded on the thread and put on the button by the
// GUI thread; the thread itself never touches the button.
class ProductLinkThread : public TWorkerThread {
    Q_OBJECT

public:
    struct Timings {
        int secondMs = 1000; // one second of the pause that the update server asks for
        // The update library; empty: libupdkit.so beside the library that holds this code.
        std::string library;
    };

    ProductLinkThread(QObject* owner, QToolButton* button);
    ProductLinkThread(QObject* owner, QToolButton* button, Timings timings);
    // Stops the loop and waits for the thread, which ends at once: see stop().
    ~ProductLinkThread() override;

    // Also cuts the pause short and lets go of a getImage call that the update server holds;
    // that call ends on its own later and its answer is dropped.
    void stop() override;

    // GUI thread: 1 with the link of the last answer, 0 with an empty url before there is one.
    int getProductLink(std::string& url);

    // libupdkit.so in the folder of the module (library or program) that holds this code.
    static std::string defaultLibraryPath();

protected:
    void run() override;

private:
    void poll(const std::string& library, void* getImage);
    // One getImage call with values; false, with values and result untouched, once the thread
    // was stopped before or during it.
    bool callGetImage(const std::string& library, ProductLinkCall::GetImage getImage,
                      ProductLinkCall::Values& values, int& result);
    // Queues the button's update to the GUI thread.
    void show(const QImage& picture);
    // Pauses seconds (at least one) unless the thread is stopped; false once it is.
    bool pause(int seconds);

    QPointer<QToolButton> button;
    std::string productLink;
    const Timings timings;
    std::shared_ptr<ProductLinkCall> current; // the call under way, under the lock
};
