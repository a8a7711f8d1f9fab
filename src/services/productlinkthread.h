#pragma once

#include "tpxerror.h"

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QToolButton>
#include <QWaitCondition>
#include <string>

class QObject;

// Keeps the picture and the target of the product-link button current: binds the update
// library at run time, asks it for the current picture in a loop and keeps the link that the
// product-link slot opens. The picture is decoded on the thread and put on the button by the
// GUI thread; the thread itself never touches the button.
class ProductLinkThread : public QThread, public virtual TPXError {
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

    virtual void stop();
    virtual void setInterval(int value);
    virtual void getStatus(std::string& text, int& code);
    virtual int isRunning();
    virtual int isEnabled();
    virtual void setEnabled(int on);
    virtual void lock();
    virtual void unlock();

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

    // Kept for the owner; the thread posts no events.
    [[maybe_unused]] QObject* owner;
    QMutex mutex;
    QWaitCondition wakeUp;
    int running = 0;
    int enabled = 0;
    int interval = 5;
    QPointer<QToolButton> button;
    QString statusText;
    int statusCode = 0;
    std::string productLink;
    bool stopping = false;
    const Timings timings;
};
