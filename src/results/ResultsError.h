// The one exception the results library throws: what failed, in words fit for one console line.
#pragma once

#include <stdexcept>

namespace stationresults {

class ResultsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace stationresults
