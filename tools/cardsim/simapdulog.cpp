/*
 * Appends exchanges in call order and copies out either side of them, so that commands()[i] and
 * answers()[i] belong to the same exchange until the log is cleared.
 */
#include "simapdulog.h"

void SimApduLog::add(std::string commandHex, std::string answerHex) {
    list.push_back(Entry{std::move(commandHex), std::move(answerHex)});
}

std::vector<std::string> SimApduLog::commands() const {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Entry& e : list)
        out.push_back(e.command);
    return out;
}

std::vector<std::string> SimApduLog::answers() const {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Entry& e : list)
        out.push_back(e.answer);
    return out;
}
