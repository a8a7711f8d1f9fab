// Records the codes of the request events that the gui connector posts to it.
#pragma once

#include "tguirequestevent.h"

#include <QEvent>
#include <QObject>

#include <vector>

class RequestCodes : public QObject {
public:
    std::vector<int> codes;
    bool event(QEvent* e) override {
        if (auto* request = dynamic_cast<TGUIRequestEvent*>(e)) {
            codes.push_back(request->getCode());
            return true;
        }
        return QObject::event(e);
    }
};
