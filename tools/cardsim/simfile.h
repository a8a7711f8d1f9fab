#pragma once

#include "simaccessrules.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One node of a card's file tree. Transparent files hold a body, record files a list of
// records, key files numbered keys (and, where the card shows public parts, records). Which of
// these a command may touch is the personality's business; the node only stores them.
class SimFile {
public:
    enum class Type { MF, DF, Transparent, Record, Key };

    SimFile(std::uint16_t fid, Type type, SimFile* parent);
    // Children point to their parent: a node stays where it was made.
    SimFile(const SimFile&) = delete;
    SimFile& operator=(const SimFile&) = delete;

    std::uint16_t fid() const { return id; }
    Type type() const { return kind; }
    bool isDedicated() const { return kind == Type::MF || kind == Type::DF; }
    SimFile* parent() const { return up; }

    SimFile* child(std::uint16_t fid) const;
    // Throws std::invalid_argument when this is no DF or the FID is taken.
    SimFile& addChild(std::uint16_t fid, Type type);
    const std::vector<std::unique_ptr<SimFile>>& children() const { return below; }

    std::string& body() { return content; }
    const std::string& body() const { return content; }
    std::vector<std::string>& records() { return recordList; }
    const std::vector<std::string>& records() const { return recordList; }
    std::map<int, std::string>& keys() { return keyMap; }
    const std::map<int, std::string>& keys() const { return keyMap; }
    SimAccessRules& access() { return rules; }
    const SimAccessRules& access() const { return rules; }

private:
    std::uint16_t id;
    Type kind;
    SimFile* up;
    std::vector<std::unique_ptr<SimFile>> below;
    std::string content;
    std::vector<std::string> recordList;
    std::map<int, std::string> keyMap;
    SimAccessRules rules;
};
