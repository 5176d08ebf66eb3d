#include "SettingsDocument.h"

#include <fcntl.h>
#include <unistd.h>
#include <utf8.h>

#include <cerrno>
#include <exception>
#include <sstream>

#include "SettingsFile.h"
#include "TomlNesting.h"
#include "UniqueFd.h"

namespace {

std::string TooLarge() {
    return "The settings file is larger than " + std::to_string(kSettingsMaxBytes) + " bytes.";
}

// toml11 refuses a key or table that is defined twice with a text that names it in parentheses,
// quoted or not, before one of these endings.
std::optional<std::string> KeyDefinedTwice(const std::string& message) {
    const std::string prefix = "toml::insert_value: ";
    const std::size_t from = message.find(prefix);
    if (from == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t open = message.find('(', from + prefix.size());
    if (open == std::string::npos) {
        return std::nullopt;
    }
    for (const char* ending : {"\") already exists.", "\") cannot be defined", "\") collides with",
                               ") is neither table nor", ") but inline tables are immutable"}) {
        const std::size_t close = message.find(ending, open);
        if (close != std::string::npos) {
            const bool quoted = message[close] == '"';
            const std::size_t begin = open + (quoted ? 2 : 1);
            return message.substr(begin, close - begin);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadSettingsBytes(const std::string& path, SettingsReport& report) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
            if (content.size() > kSettingsMaxBytes) {
                report.errors.push_back(TooLarge());
                return std::nullopt;
            }
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

std::optional<toml::value> ParseSettingsText(const std::string& content, SettingsReport& report) {
    if (content.size() > kSettingsMaxBytes) {
        report.errors.push_back(TooLarge());
        return std::nullopt;
    }
    // TOML documents are UTF-8. The TOML reader's own check of a string's bytes runs past the
    // end of its buffer when it reports a bad sequence, so no invalid byte may ever reach it.
    if (!utf8::is_valid(content.begin(), content.end())) {
        return std::nullopt;
    }
    // The TOML reader descends by recursion into each level of nesting; thousands of levels
    // overflow the stack.
    if (const std::size_t line = LineNestingBeyond(content, kSettingsMaxDepth)) {
        report.errors.push_back("The settings file nests deeper than " +
                                std::to_string(kSettingsMaxDepth) + " levels on line " +
                                std::to_string(line) + ".");
        return std::nullopt;
    }
    try {
        std::istringstream stream(content);
        return toml::parse(stream, kSettingsFilePath);
    } catch (const toml::syntax_error& error) {
        if (const auto key = KeyDefinedTwice(error.what())) {
            report.errors.push_back(QuotedExcerpt(*key) +
                                    " is defined twice in the settings file, the second time on "
                                    "line " +
                                    std::to_string(error.location().line()) + ".");
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}
