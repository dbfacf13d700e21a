// The link to a GPS unit on USB: application frames travel as packets with
// a 12-byte header over the unit's bulk pipe, the unit announces waiting
// packets on its interrupt pipe, and two reader threads take packets off
// both pipes. Opening performs the session start and learns the unit id and
// the largest packet the unit accepts.
#pragma once

#include "GLO_NonCopyable.h"
#include "IOA_PacketLink.h"
#include "IOL_Link.h"

#include <cstdint>
#include <memory>
#include <string>

namespace iou {

class UsbLinkImpl_t;

class UsbLink_t : public iol::Link_t, public ioa::PacketLinkIntf_t, private glo::NonCopyable_t {
 public:
  // Opens the unit at the path (from FindDevices) and starts the session;
  // any failure leaves nothing open. Every caller passes false for
  // dropMalformed: a malformed packet then fails the link.
  UsbLink_t(const thr::Event_t& terminate, const std::wstring& devicePath, bool dropMalformed);
  ~UsbLink_t() override;

  void ReceiveFrame(iol::Frame_t& frame, std::int32_t timeout) override;
  void SendFrame(const iol::Frame_t& frame, std::int32_t timeout) override;
  using iol::Link_t::ReceiveFrame;

  // From the session-started packet.
  std::uint32_t GetUnitId() const;
  // The unit's largest packet less the header, or 255 when it did not say.
  std::uint32_t GetMaxPacketDataSize() const;
  // What one packet carries besides its header: the region write's measure.
  std::uint32_t GetPacketSize() const override { return GetMaxPacketDataSize(); }

 private:
  std::unique_ptr<UsbLinkImpl_t> m_impl;
};

}  // namespace iou
