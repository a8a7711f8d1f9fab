// Linked into the programs of the ThreadSanitizer build only. Qt's own library is built without
// the sanitizer, so the order that some of its synchronisation gives stays unseen:
// - QMutex tells the sanitizer of its locks from the inline code in our objects, but
//   QWaitCondition::wait releases and takes the mutex again inside the library. The sanitizer
//   then believes the waiting thread still holds the mutex, reports the next lock by another
//   thread as a double lock and misses the order that the mutex gives.
// - QThread::wait learns of the thread's end through the library's own futex-based mutex, so
//   nothing orders the thread's last writes before the waiter's next reads.
// - A blocking queued call waits for the slot on a semaphore of the library, so nothing orders
//   the slot's writes before the caller's next reads.
// - A posted event is made in one thread and read in the receiver's, and the queue between them
//   is the library's, so nothing orders the event's making before its delivery.
// This program's own definitions of these functions take the place of the library's (for the
// calls from our code) and tell the sanitizer of each step.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void released(QMutex* mutex) {
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
}

void taken(QMutex* mutex) {
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
}

// The slot of a blocking queued call, marking the end of each call for the caller.
class OrderedSlot : public QtPrivate::QSlotObjectBase {
public:
    OrderedSlot(QtPrivate::QSlotObjectBase* inner, const void* key)
        : QSlotObjectBase(&impl), inner(inner), key(key) {}

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret) {
        auto* that = static_cast<OrderedSlot*>(self);
        switch (which) {
        case Destroy:
            that->inner->destroyIfLastRef();
            delete that;
            break;
        case Call:
            that->inner->call(receiver, args);
            __tsan_release(const_cast<void*>(that->key));
            break;
        case Compare:
            *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase* inner;
    const void* key;
};

// Sees every event delivered to an object of the main thread before the object does.
class DeliveryOrder : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        __tsan_acquire(event);
        return false;
    }
};

void orderDeliveries() {
    QCoreApplication::instance()->installEventFilter(
        new DeliveryOrder(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(orderDeliveries)

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
    using Post = void (*)(QObject*, QEvent*, int);
    static const Post post = next<Post>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(event);
    post(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret) {
    using Invoke = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const Invoke invoke = next<Invoke>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14"
        "ConnectionTypeEPv");
    if (type != Qt::BlockingQueuedConnection)
        return invoke(object, slot, type, ret);
    // A key on this stack: it lives until the acquire, unlike the slot object.
    const char key = 0;
    const bool invoked = invoke(object, new OrderedSlot(slot, &key), type, ret);
    __tsan_acquire(const_cast<char*>(&key));
    return invoked;
}

bool QWaitCondition::wait(QMutex* mutex, QDeadlineTimer deadline) {
    using Wait = bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer);
    static const Wait wait = next<Wait>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    released(mutex);
    const bool woken = wait(this, mutex, deadline);
    taken(mutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* mutex, unsigned long time) {
    using Wait = bool (*)(QWaitCondition*, QMutex*, unsigned long);
    static const Wait wait = next<Wait>("_ZN14QWaitCondition4waitEP6QMutexm");
    released(mutex);
    const bool woken = wait(this, mutex, time);
    taken(mutex);
    return woken;
}

// The thread's finished signal comes from the thread itself after run() has returned and before
// a waiter is released.
void QThread::start(Priority priority) {
    using Start = void (*)(QThread*, Priority);
    static const Start start = next<Start>("_ZN7QThread5startENS_8PriorityE");
    QObject::connect(
        this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    start(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline) {
    using Wait = bool (*)(QThread*, QDeadlineTimer);
    static const Wait wait = next<Wait>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = wait(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}
