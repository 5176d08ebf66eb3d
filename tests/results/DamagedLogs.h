// What storage can do to a log's file behind the writer's back: pages of it overwritten (a failing
// card), its end cut off (an interrupted copy), or another file in its place.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace resultstest {

struct Damage {
    const char* name;
    // Damages the log at the path, which no one may have open for writing.
    std::function<void(const std::string& database)> apply;
};

const std::vector<Damage>& Damages();

// Names a case in a test's report.
inline void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

}  // namespace resultstest
