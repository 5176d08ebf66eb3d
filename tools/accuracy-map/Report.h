// What the accuracy map tells in text: the summary tables and one CSV row per scene and method.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Runner.h"

namespace accuracymap {

// Absolute errors of one method on one scene against the box that encloses everything in it,
// sides matched longer to longer; a scene measured as nothing has the whole size as its error.
struct Errors {
    double longer;
    double shorter;
    double height;

    double Worst() const;
};

Errors ErrorsOf(const Record& record, Method method);

// The answer is not to be billed: the hands flag, or a size answered as 0 (the empty flags).
bool Flagged(const MethodResult& result);

void PrintSummary(const std::vector<Record>& records, std::FILE* out);

// False when the file cannot be written.
bool WriteCsv(const std::vector<Record>& records, const std::string& path);

}  // namespace accuracymap
