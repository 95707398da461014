// A command text served as a text-mode stream serves it: line by line, each with its line feed.
#pragma once

#include <memory>
#include <string>

#include "language/scanner.h"

namespace kolvane::language {

inline LineSource LinesOf(std::string text) {
    auto rest = std::make_shared<std::string>(std::move(text));
    return [rest](std::size_t limit) -> std::optional<std::string> {
        if (rest->empty()) {
            return std::nullopt;
        }
        const std::size_t end = rest->find('\n');
        const std::size_t length =
            std::min(end == std::string::npos ? rest->size() : end + 1, limit);
        std::string line = rest->substr(0, length);
        rest->erase(0, length);
        return line;
    };
}

}  // namespace kolvane::language
