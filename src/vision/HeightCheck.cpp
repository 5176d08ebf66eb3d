/*
 * Replaces a measured height outside zero to the floor distance, or not a number, with 0, and
 * appends a console line saying why.
 */
#include "HeightCheck.h"

#include <cmath>
#include <sstream>

namespace visionmod {

void RefuseImpossibleHeight(MeasureResult& result, float floorMm) {
    const float z = result.z;
    // A NaN fails both comparisons, so it is refused too; 0 and exactly floorMm pass unchanged.
    if (z >= 0 && z <= floorMm) {
        return;
    }
    std::ostringstream line;
    line << kVisionTag << "The measured height ";
    if (std::isnan(z)) {
        line << "is no number";
    } else if (z < 0) {
        line << z << " mm lies below the floor";
    } else {
        line << z << " mm is larger than the floor distance";
    }
    line << " (MAX_DEPTH " << floorMm << " mm); Z is answered as 0\n";
    result.console.push_back(line.str());
    result.z = 0;
}

}  // namespace visionmod
