/*
 * Runs one getImage call on a detached thread and hands its answer to a waiter, or drops it after
 * abandon(). The thread's lambda and the caller share ownership of the object, so either may
 * finish first. The mutex guards the values, the result and both flags, and the condition variable
 * wakes the waiter when a flag changes.
 */
#include "productlinkcall.h"

#include <dlfcn.h>
#include <system_error>
#include <thread>

ProductLinkCall::ProductLinkCall(const Values& values) : values(values) {}

std::shared_ptr<ProductLinkCall> ProductLinkCall::start(const std::string& library,
                                                        GetImage getImage, const Values& values) {
    auto call = std::make_shared<ProductLinkCall>(values);
    // A reference of the call's own, since the thread that loaded the library releases its own
    // when it ends; loaded already, so this only counts.
    void* reference =
        ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
    try {
        std::thread([call, getImage, reference] {
            Values own;
            {
                // The call works on a private copy, so the mutex is free while getImage runs and
                // abandon() need not wait for it.
                std::lock_guard<std::mutex> locker(call->mutex);
                own = call->values;
            }
            const int answer = getImage(&own.lastId, &own.imageUrl, &own.seconds, &own.data);
            {
                std::lock_guard<std::mutex> locker(call->mutex);
                call->values = std::move(own);
                call->result = answer;
                call->done = true;
            }
            call->changed.notify_all();
            if (reference)
                ::dlclose(reference);
        }).detach();
    } catch (const std::system_error&) {
        if (reference)
            ::dlclose(reference);
        return nullptr;
    }
    return call;
}

bool ProductLinkCall::wait(Values& out, int& answer) {
    std::unique_lock<std::mutex> locker(mutex);
    changed.wait(locker, [this] { return done || abandoned; });
    // An answer that has arrived wins, even if the call was abandoned as well.
    if (!done)
        return false;
    out = values;
    answer = result;
    return true;
}

void ProductLinkCall::abandon() {
    {
        std::lock_guard<std::mutex> locker(mutex);
        abandoned = true;
    }
    changed.notify_all();
}
