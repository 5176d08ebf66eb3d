// What reading a settings file has to say besides yes or no, as lines for standard error.
#pragma once

#include <string>
#include <vector>

// The lines carry no program prefix: the core prints each after "CORE: ", station-client after
// "station-client: ".
struct SettingsReport {
    // Things the reader ignores; the file is read all the same.
    std::vector<std::string> warnings;
    // Why the file is refused, where a line can say more than that it is.
    std::vector<std::string> errors;
};

// `text` in double quotes as a line may show it: at most its first few dozen bytes (whole
// UTF-8 sequences; "..." after the closing quote says there is more), with quotes, backslashes
// and control characters escaped, so that a value from the file can neither flood nor break
// the line.
std::string QuotedExcerpt(const std::string& text);
