// The text of a trace line as a unit of the client writes it, "unit(line number): text".
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

// The text after the line number; none for a line of another unit or of another form.
inline std::optional<std::string> traceLineText(std::string_view line, std::string_view unit) {
    if (!line.starts_with(unit) || line.size() == unit.size() || line[unit.size()] != '(')
        return std::nullopt;
    const std::size_t digits = unit.size() + 1;
    std::size_t end = digits;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    if (end == digits || line.substr(end, 3) != "): ")
        return std::nullopt;
    return std::string(line.substr(end + 3));
}
