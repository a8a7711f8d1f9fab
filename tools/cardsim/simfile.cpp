/*
 * Builds a card's file tree, in which each node owns its children and finds them by identifier
 * among its direct children only.
 */
#include "simfile.h"

#include <stdexcept>

SimFile::SimFile(std::uint16_t fid, Type type, SimFile* parent) : id(fid), kind(type), up(parent) {}

SimFile* SimFile::child(std::uint16_t fid) const {
    for (const auto& c : below)
        if (c->id == fid)
            return c.get();
    return nullptr;
}

SimFile& SimFile::addChild(std::uint16_t fid, Type type) {
    if (!isDedicated())
        throw std::invalid_argument("only a DF holds files");
    // The parent's own identifier is refused too, and 3F00 at any depth.
    if (type == Type::MF || fid == 0x3F00 || child(fid) != nullptr || fid == id)
        throw std::invalid_argument("file identifier taken");
    below.push_back(std::make_unique<SimFile>(fid, type, this));
    return *below.back();
}
