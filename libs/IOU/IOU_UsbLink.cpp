/*
 * Passes frames and queries straight on to one UsbLinkImpl_t, which does all the work.
 */
#include "IOU_UsbLink.h"

#include "impl/IOU_UsbLinkImpl.h"

namespace iou {

UsbLink_t::UsbLink_t(const thr::Event_t& terminate, const std::wstring& devicePath, bool dropMalformed)
    : iol::Link_t(terminate) {
  // Must come before m_impl is made: that constructor already waits for the unit's answers by this
  // time-out.
  SetDefaultTimeout(kDefaultTimeout);
  m_impl = std::make_unique<UsbLinkImpl_t>(*this, devicePath, dropMalformed);
}

// Defaulted here because unique_ptr needs the complete UsbLinkImpl_t to delete it.
UsbLink_t::~UsbLink_t() = default;

void UsbLink_t::ReceiveFrame(iol::Frame_t& frame, std::int32_t timeout) { m_impl->Receive(frame, timeout); }

void UsbLink_t::SendFrame(const iol::Frame_t& frame, std::int32_t timeout) { m_impl->Send(frame, timeout); }

std::uint32_t UsbLink_t::GetUnitId() const { return m_impl->GetUnitId(); }

std::uint32_t UsbLink_t::GetMaxPacketDataSize() const { return m_impl->GetMaxPacketDataSize(); }

}  // namespace iou
