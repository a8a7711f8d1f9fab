#pragma once

#include "tworkerthread.h"

#include <QImage>
#include <QPointer>
#include <QToolButton>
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
    // Stops the loop, cuts its pause short and waits for the thread.
    ~ProductLinkThread() override;

    // GUI thread: 1 with the link of the last answer, 0 with an empty url before there is one.
    int getProductLink(std::string& url);

    // libupdkit.so in the folder of the module (library or program) that holds this code.
    static std::string defaultLibraryPath();

protected:
    void run() override;

private:
    void poll(void* getImage);
    // Queues the button's update to the GUI thread.
    void show(const QImage& picture);
    // Pauses seconds (at least one) unless the thread is stopped; false once it is.
    bool pause(int seconds);

    QPointer<QToolButton> button;
    std::string productLink;
    const Timings timings;
};
