// Receives the events that a worker thread posts and keeps their codes, oldest first.
#pragma once

#include "tpxuserevent.h"

#include <QObject>
#include <vector>

class EventRecorder : public QObject {
public:
    std::vector<int> codes;
    bool event(QEvent* e) override {
        if (auto* user = dynamic_cast<TPXUserEvent*>(e)) {
            codes.push_back(user->code);
            return true;
        }
        return QObject::event(e);
    }
    bool has(int code) const {
        for (int c : codes)
            if (c == code)
                return true;
        return false;
    }
};
