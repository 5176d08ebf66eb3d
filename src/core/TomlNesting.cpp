#include "TomlNesting.h"

#include <algorithm>
#include <vector>

namespace {

class NestingScanner {
  public:
    NestingScanner(std::string_view text, std::size_t bound) : text_(text), bound_(bound) {}

    std::size_t LineBeyond() {
        while (at_ < text_.size()) {
            Step();
            if (Depth() > bound_) {
                return line_;
            }
        }
        return 0;
    }

  private:
    // Where in the grammar the scanner stands: in a key (before its "="), in a value, or in the
    // name of a table header.
    enum class Place { kKey, kValue, kHeader };

    // An open array (each adds a level) or inline table (each part of the key being read in it
    // adds one).
    struct Frame {
        bool inlineTable;
        std::size_t keyParts;
    };

    void Step() {
        switch (text_[at_]) {
            case '\n':
                NewLine();
                break;
            case '#':
                at_ = std::min(text_.find('\n', at_), text_.size());
                return;
            case '"':
            case '\'':
                SkipString();
                return;
            case '.':
                KeyPart();
                break;
            case '=':
                place_ = place_ == Place::kKey ? Place::kValue : place_;
                break;
            case '[':
                OpenBracket();
                break;
            case '{':
                frames_.push_back({true, 1});
                place_ = Place::kKey;
                break;
            case ']':
                CloseBracket();
                break;
            case '}':
                if (!frames_.empty()) {
                    frames_.pop_back();
                }
                place_ = Place::kValue;
                break;
            case ',':
                // In an inline table a key follows; in an array, a value.
                if (!frames_.empty() && frames_.back().inlineTable) {
                    place_ = Place::kKey;
                    frames_.back().keyParts = 1;
                }
                break;
            default:
                break;
        }
        ++at_;
    }

    // Outside arrays and inline tables, a line begins with a key or a table header.
    void NewLine() {
        ++line_;
        if (frames_.empty()) {
            place_ = Place::kKey;
            keyParts_ = 1;
        }
    }

    void KeyPart() {
        if (place_ == Place::kHeader) {
            ++headerParts_;
        } else if (place_ == Place::kKey) {
            ++(frames_.empty() ? keyParts_ : frames_.back().keyParts);
        }
    }

    void OpenBracket() {
        if (place_ == Place::kKey && frames_.empty()) {
            place_ = Place::kHeader;
            headerParts_ = 1;
            arrayOfTables_ = Next() == '[';
            at_ += arrayOfTables_ ? 1 : 0;
        } else {
            frames_.push_back({false, 0});
            place_ = Place::kValue;
        }
    }

    void CloseBracket() {
        if (place_ == Place::kHeader) {
            // An array of tables adds the level of the array to its tables'.
            headerDepth_ = headerParts_ + (arrayOfTables_ ? 1 : 0);
            at_ += arrayOfTables_ && Next() == ']' ? 1 : 0;
            place_ = Place::kValue;
        } else if (!frames_.empty()) {
            frames_.pop_back();
            place_ = Place::kValue;
        }
    }

    char Next() const { return at_ + 1 < text_.size() ? text_[at_ + 1] : '\0'; }

    std::size_t Depth() const {
        std::size_t depth = place_ == Place::kHeader ? headerParts_ + (arrayOfTables_ ? 1 : 0)
                                                     : headerDepth_ + keyParts_;
        for (const Frame& frame : frames_) {
            depth += frame.inlineTable ? frame.keyParts : 1;
        }
        return depth;
    }

    // Moves past the string that opens at the quote under the scanner: basic ("...") and
    // literal ('...') strings end with their line, multi-line ones ("""...""", '''...''') at
    // three quotes, of which a run of up to five holds the last two of the content.
    void SkipString() {
        const char quote = text_[at_];
        const bool basic = quote == '"';
        const bool multiLine = Next() == quote && at_ + 2 < text_.size() && text_[at_ + 2] == quote;
        at_ += multiLine ? 3 : 1;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == quote) {
                if (ClosesString(multiLine)) {
                    return;
                }
                continue;
            }
            if (c == '\n') {
                if (!multiLine) {
                    return;
                }
                ++line_;
            } else if (basic && c == '\\' && (multiLine || Next() != '\n')) {
                // The escaped character, a quote or a backslash among them, is content.
                line_ += Next() == '\n' ? 1 : 0;
                ++at_;
            }
            ++at_;
        }
    }

    // At a quote of the string's kind: moves past the run of quotes there, and says whether it
    // ended the string.
    bool ClosesString(bool multiLine) {
        if (!multiLine) {
            ++at_;
            return true;
        }
        const char quote = text_[at_];
        std::size_t run = 1;
        while (at_ + run < text_.size() && text_[at_ + run] == quote) {
            ++run;
        }
        at_ += run >= 3 ? std::min<std::size_t>(run, 5) : run;
        return run >= 3;
    }

    std::string_view text_;
    std::size_t bound_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    Place place_ = Place::kKey;
    std::size_t keyParts_ = 1;
    std::size_t headerParts_ = 0;
    std::size_t headerDepth_ = 0;
    bool arrayOfTables_ = false;
    std::vector<Frame> frames_;
};

}  // namespace

std::size_t LineNestingBeyond(std::string_view text, std::size_t bound) {
    return NestingScanner(text, bound).LineBeyond();
}
