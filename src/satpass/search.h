// Root and peak finding over time for the pass search.
//
// Both work on whole nanoseconds, so their answers do not depend on how a
// floating-point time would round. f is evaluated on the calling thread; its
// first error ends the search and is returned unchanged. Pure functions,
// thread-safe as far as f is.
#ifndef BRM_SATPASS_SEARCH_H_
#define BRM_SATPASS_SEARCH_H_

#include <functional>

#include "base/error.h"
#include "base/time.h"

namespace brm::satpass {

using TimeFunction = std::function<Result<double>(Time)>;

// A moment within 10 ms of the point where f changes sign between lo and hi.
// REQUIRES: lo < hi, and f(lo) > 0 differs from f(hi) > 0.
Result<Time> Bisect(const TimeFunction& f, Time lo, Time hi);

// The moment of f's maximum between a and b to within 100 ms (golden-section
// search; f should have a single peak there). REQUIRES: a < b.
Result<Time> Peak(const TimeFunction& f, Time a, Time b);

}  // namespace brm::satpass

#endif  // BRM_SATPASS_SEARCH_H_
