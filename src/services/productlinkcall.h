// One call of the update library's getImage on a thread of its own, so that the product-link
// thread can stop while the update server holds the call (its reply wait is minutes long).
// An abandoned call finishes on its own: until it has returned it keeps its own reference to
// the library and the only state it touches is this object's, which it co-owns; its answer is
// dropped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class ProductLinkCall {
public:
    using GetImage = int (*)(int* lastId, std::string* imageUrl, int* seconds, std::string* data);

    // The four variables that travel through every call.
    struct Values {
        int lastId = 0;
        std::string imageUrl;
        int seconds = 0;
        std::string data;
    };

    // Starts getImage, found in library (loaded by the caller, by this path), with a copy of
    // values; null when no thread could be started.
    static std::shared_ptr<ProductLinkCall> start(const std::string& library, GetImage getImage,
                                                  const Values& values);

    // Waits until the call has returned: true with its outputs in values and its result; false
    // once the call was abandoned, with values untouched.
    bool wait(Values& values, int& result);
    // Lets the call go: a waiter returns at once, the call's answer is dropped.
    void abandon();

    explicit ProductLinkCall(const Values& values);

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;
    Values values;
    int result = 0;
};
