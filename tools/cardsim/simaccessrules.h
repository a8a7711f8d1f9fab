#pragma once

#include "simaccess.h"

#include <map>

// The access conditions of one file, written the way a card description reads:
//   SimAccessRules().read(SimAccess::free()).update(SimAccess::afterCode(1))
// Operations not named are free.
class SimAccessRules {
public:
    SimAccessRules& read(SimAccess a) { return set(SimOperation::Read, a); }
    SimAccessRules& update(SimAccess a) { return set(SimOperation::Update, a); }
    SimAccessRules& write(SimAccess a) { return set(SimOperation::Write, a); }
    SimAccessRules& use(SimAccess a) { return set(SimOperation::Use, a); }
    SimAccessRules& set(SimOperation op, SimAccess a) {
        rules[op] = a;
        return *this;
    }
    SimAccess get(SimOperation op) const {
        auto it = rules.find(op);
        return it == rules.end() ? SimAccess::free() : it->second;
    }

private:
    std::map<SimOperation, SimAccess> rules;
};
