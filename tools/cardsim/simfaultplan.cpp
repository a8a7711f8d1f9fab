/*
 * Keeps faults in a map under absolute command numbers and hands each out once, when the running
 * count reaches its number. Planning turns the relative n into such a number, so plans made at
 * different times share one scale.
 */
#include "simfaultplan.h"

#include "simhex.h"

#include <stdexcept>

void SimFaultPlan::plan(int n, Fault fault) {
    if (n < 1)
        throw std::invalid_argument("commands are counted from 1");
    // With 5 commands counted, n = 1 is stored under 6, the number the following next() reaches.
    planned[counted + static_cast<std::uint64_t>(n)] = std::move(fault);
}

void SimFaultPlan::removeCardBefore(int n) {
    plan(n, Fault{Fault::Kind::Remove, {}, 0});
}

void SimFaultPlan::answerStatusWord(int n, std::uint16_t sw) {
    plan(n, Fault{Fault::Kind::Replace,
                  std::string{static_cast<char>(sw >> 8), static_cast<char>(sw & 0xFF)}, 0});
}

void SimFaultPlan::answerBytes(int n, const std::string& hex) {
    std::string bytes = simhex::toBytes(hex);
    if (bytes.empty())
        throw std::invalid_argument("an empty answer is a removed card: use removeCardBefore");
    plan(n, Fault{Fault::Kind::Replace, std::move(bytes), 0});
}

void SimFaultPlan::answerShort(int n, std::size_t keep) {
    if (keep < 1)
        throw std::invalid_argument("a card that answers nothing is a removed card");
    plan(n, Fault{Fault::Kind::Shorten, {}, keep});
}

void SimFaultPlan::clear() {
    // The count stays, as later plans are only relative to it.
    planned.clear();
}

std::optional<SimFaultPlan::Fault> SimFaultPlan::next() {
    ++counted;
    auto it = planned.find(counted);
    if (it == planned.end())
        return std::nullopt;
    Fault fault = std::move(it->second);
    planned.erase(it);
    return fault;
}
