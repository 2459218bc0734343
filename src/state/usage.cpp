/*
 * Serializes the usage totals to a JSON object whose keys keep this order.
 */
#include "state/usage.h"

namespace vokari::state {

void to_json(ordered_json& j, const UsageSummary& u) {
  j = ordered_json::object();
  j["total_dkk"] = u.total_dkk;
  j["today_dkk"] = u.today_dkk;
  j["count"] = u.count;
}

}  // namespace vokari::state
