#pragma once
// The word a test program writes for its claim's outcome.

#include "platform/linux/instance_claim.h"

namespace vokari::test {

inline const char* outcome_name(platform::InstanceClaim::Outcome outcome) {
  switch (outcome) {
    case platform::InstanceClaim::Outcome::Held:
      return "held";
    case platform::InstanceClaim::Outcome::HandedOver:
      return "handed-over";
    case platform::InstanceClaim::Outcome::GaveUp:
      return "gave-up";
    case platform::InstanceClaim::Outcome::Unclaimed:
      break;
  }
  return "unclaimed";
}

}  // namespace vokari::test
