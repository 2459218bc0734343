#pragma once

#include <cstdint>

#include "core/json.h"

namespace vokari::state {

// The totals of the usage record, in DKK.
struct UsageSummary {
  double total_dkk = 0.0;
  double today_dkk = 0.0;
  int64_t count = 0;
};

// {"total_dkk":..,"today_dkk":..,"count":..}; the sums always carry a fraction.
void to_json(ordered_json& j, const UsageSummary& u);

}  // namespace vokari::state
