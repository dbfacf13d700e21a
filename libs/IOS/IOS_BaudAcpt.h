// The unit's acceptance of a baud-rate request (id 49).
#pragma once

#include "IOS_BaudRqst.h"

namespace ios {

class BaudAcpt_t : public RatePacket_t {
 public:
  static constexpr std::uint16_t kId = 49;
  explicit BaudAcpt_t(std::uint32_t rate = 0) : RatePacket_t(kId, rate) {}
};

}  // namespace ios
