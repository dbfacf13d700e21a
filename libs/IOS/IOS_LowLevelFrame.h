// A frame whose packet id and data length each fit in one byte: the only
// kind the serial wire carries as it is.
#pragma once

#include "GLO_Exception.h"
#include "IOL_Frame.h"

namespace ios {

class LowLevelFrame_t {
 public:
  explicit LowLevelFrame_t(const iol::Frame_t& frame) : m_frame(frame) {
    GLO_ASSERT(Fits(frame));
  }
  static bool Fits(const iol::Frame_t& frame) { return frame.GetId() <= 255 && frame.GetBytes().size() <= 255; }
  const iol::Frame_t& GetFrame() const { return m_frame; }

 private:
  iol::Frame_t m_frame;
};

}  // namespace ios
