#include <chrono>
#include <cstdint>

#include "satpass/satellite.h"
#include "satpass/search.h"

namespace brm::satpass {

namespace {

constexpr int64_t kBisectResolution = 10'000'000;  // 10 ms
constexpr int64_t kPeakResolution = 100'000'000;   // 100 ms
constexpr double kGolden = 0.6180339887498949;
constexpr std::chrono::nanoseconds kDefaultStep = std::chrono::seconds(20);
// No near-Earth orbit stays above a horizon for a day: the walks that look
// for a rise before the window and for a set stop there, so a mask at or
// below -90° cannot make them run forever.
constexpr int64_t kLongestPass = 86400LL * 1000000000LL;

Time At(int64_t ns) { return Time::FromUnixNanos(ns); }

// The golden-section offset r (b - a), cut toward zero.
int64_t GoldenOffset(int64_t a, int64_t b) {
  return static_cast<int64_t>(kGolden * static_cast<double>(b - a));
}

}  // namespace

Result<Time> Bisect(const TimeFunction& f, Time lo_time, Time hi_time) {
  int64_t lo = lo_time.UnixNanos();
  int64_t hi = hi_time.UnixNanos();
  BRM_ASSIGN_OR_RETURN(double v, f(At(lo)));
  while (hi - lo > kBisectResolution) {
    const int64_t mid = lo + (hi - lo) / 2;
    BRM_ASSIGN_OR_RETURN(double fm, f(At(mid)));
    if ((fm > 0) != (v > 0)) {
      hi = mid;
    } else {
      lo = mid;
      v = fm;
    }
  }
  return At(lo + (hi - lo) / 2);
}

Result<Time> Peak(const TimeFunction& f, Time a_time, Time b_time) {
  int64_t a = a_time.UnixNanos();
  int64_t b = b_time.UnixNanos();
  int64_t x1 = b - GoldenOffset(a, b);
  int64_t x2 = a + GoldenOffset(a, b);
  BRM_ASSIGN_OR_RETURN(double f1, f(At(x1)));
  BRM_ASSIGN_OR_RETURN(double f2, f(At(x2)));
  while (b - a > kPeakResolution) {
    if (f2 < f1) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - GoldenOffset(a, b);
      BRM_ASSIGN_OR_RETURN(f1, f(At(x1)));
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + GoldenOffset(a, b);
      BRM_ASSIGN_OR_RETURN(f2, f(At(x2)));
    }
  }
  return At(a + (b - a) / 2);
}

Result<std::vector<Pass>> Satellite::Passes(Time from, Time to,
                                            std::chrono::nanoseconds step,
                                            int max, const Observer& observer,
                                            double mask_deg,
                                            double min_peak_deg) const {
  if (!(to > from)) return Error("satpass: empty search window");
  const int64_t dt = (step.count() > 0 ? step : kDefaultStep).count();
  const int64_t end = to.UnixNanos();
  const TimeFunction f = [&](Time t) -> Result<double> {
    BRM_ASSIGN_OR_RETURN(Look look, LookAt(t, observer));
    return look.el_deg - mask_deg;
  };
  auto never_sets = [] {
    return Error("satpass: satellite does not set within 24 hours");
  };

  std::vector<Pass> out;
  int64_t t = from.UnixNanos();
  BRM_ASSIGN_OR_RETURN(double h, f(At(t)));
  // Up at the start: begin at the last sample before this pass rose, so it
  // is reported whole.
  while (h > 0) {
    if (from.UnixNanos() - t > kLongestPass) return never_sets();
    t -= dt;
    BRM_ASSIGN_OR_RETURN(h, f(At(t)));
  }
  while (t < end) {
    int64_t t2 = t + dt;
    BRM_ASSIGN_OR_RETURN(double m, f(At(t2)));
    if (h <= 0 && m > 0) {
      BRM_ASSIGN_OR_RETURN(Time aos, Bisect(f, At(t), At(t2)));
      // The set of a pass that rose inside the window is found even past
      // its end.
      while (m > 0) {
        if (t2 - aos.UnixNanos() > kLongestPass) return never_sets();
        t2 += dt;
        BRM_ASSIGN_OR_RETURN(m, f(At(t2)));
      }
      BRM_ASSIGN_OR_RETURN(Time los, Bisect(f, At(t2 - dt), At(t2)));
      BRM_ASSIGN_OR_RETURN(Time tca, Peak(f, aos, los));
      Pass pass;
      BRM_ASSIGN_OR_RETURN(pass.aos, LookAt(aos, observer));
      BRM_ASSIGN_OR_RETURN(pass.tca, LookAt(tca, observer));
      BRM_ASSIGN_OR_RETURN(pass.los, LookAt(los, observer));
      pass.max_el_deg = pass.tca.el_deg;
      if (pass.max_el_deg >= min_peak_deg && aos.UnixNanos() < end) {
        out.push_back(pass);
        if (max > 0 && static_cast<int>(out.size()) >= max) return out;
      }
    }
    t = t2;
    h = m;
  }
  return out;
}

}  // namespace brm::satpass
