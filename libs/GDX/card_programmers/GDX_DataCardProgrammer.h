// The units of the USB card programmers: the map-card programmer, which
// takes map sets and user data, and the aviation card programmer, which is
// only listed.
#pragma once

#include "GDX_Device.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace gdx {

class DataCardProgrammer_t : public Device_t {
 public:
  DataCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName);
  ~DataCardProgrammer_t() override;

  const std::wstring& GetName() const override { return m_name; }
  const std::set<int>& GetCapabilities() const override { return m_capabilities; }
  // The card's usable size, asked anew on the calling thread; no message is
  // shown. A driver failure becomes glo::CommunicationsError_t, the card's
  // own errors (no card in the slot, an unknown card) pass as they are.
  glo::Optional_t<unsigned long long> GetMapCapacity() override;

  // The transfers in the unit's progress dialog (GDX_DcpXferThread.h);
  // IncompleteTransfer_t unless it ends with OK. A receive replaces the
  // database the unit kept, and keeps what was read even when incomplete.
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;

  const std::wstring& GetDeviceName() const { return m_deviceName; }

 protected:
  virtual void RunXferDialog(std::int32_t direction, const DataKindSet_t& kinds,
                             std::shared_ptr<gdb::Database_t> database);

 private:
  std::wstring m_name;
  std::wstring m_deviceName;
  // Shared with the worker, which may outlive the dialog's wait for it.
  std::shared_ptr<gdb::Database_t> m_received;
  std::set<int> m_capabilities;
};

class AvtnCardProgrammer_t : public Device_t {
 public:
  AvtnCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName);

  const std::wstring& GetName() const override { return m_name; }
  const std::set<int>& GetCapabilities() const override { return m_capabilities; }
  virtual const std::wstring& GetDeviceName() const { return m_deviceName; }

 private:
  std::wstring m_name;
  std::wstring m_deviceName;
  std::set<int> m_capabilities;
};

}  // namespace gdx
