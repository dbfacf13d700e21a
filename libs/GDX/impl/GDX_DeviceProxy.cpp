// The proxy unit of the PC navigation product's status file.
#include "GDX_DeviceProxy.h"

#include "GLO_Exception.h"
#include "PLM_PdaStatusFile.h"
#include "WIN_FoundFile.h"
#include "XML_Exception.h"
#include "ps1/PS1_PdaStatus_t.h"

namespace gdx {

namespace {

// Presents a PDA status file on disk as a device. The constructor only asserts that the file
// exists; the name and the unit id are read afresh from it at each call through WithStatus.
// Unusable XML becomes a CommunicationsError_t, which the picker's search catches to leave the
// unit out of the list.
constexpr int kProxyCapability = 9;

template <class Use_t>
auto WithStatus(const std::wstring& path, Use_t use) {
  try {
    plm::PdaStatusFile_t file(plm::PdaStatusFile_t::FromPath_t{}, path);
    file.Load();
    const ps1::PdaStatus_t* status = file.GetPdaStatus();
    // Another root element is as unusable as an unreadable file.
    if (status == nullptr) throw glo::CommunicationsError_t(GLO_HERE, std::wstring());
    // The auto return type drops references, so the caller gets a copy that outlives file.
    return use(*status);
  } catch (const xml::Exception_t& e) {
    throw glo::CommunicationsError_t(GLO_HERE, e.GetMessage());
  }
}

}  // namespace

DeviceProxy_t::DeviceProxy_t(const std::wstring& statusFilePath) : m_path(statusFilePath) {
  const win::FoundFile_t found(m_path);
  GLO_ASSERT(found.IsValid());
}

const std::wstring& DeviceProxy_t::GetName() const {
  // Kept in a member because a reference is returned; the next call overwrites what an earlier
  // caller still refers to.
  m_name = WithStatus(m_path, [](const ps1::PdaStatus_t& status) {
    if (status.DisplayName.IsSet()) return std::wstring(status.DisplayName.Get().Get());
    std::wstring description = status.ProductData.ProductDescription.Get();
    // Cuts from the first match to the end: "Unit 5 Software 2.1" becomes "Unit 5".
    const std::size_t cut = description.find(L" Software");
    if (cut != std::wstring::npos) description.erase(cut);
    return description;
  });
  return m_name;
}

const std::set<int>& DeviceProxy_t::GetCapabilities() const {
  m_capabilities.clear();
  m_capabilities.insert(kProxyCapability);
  return m_capabilities;
}

std::uint32_t DeviceProxy_t::GetUnitId() {
  return WithStatus(m_path, [](const ps1::PdaStatus_t& status) { return std::uint32_t(status.UnitId.Get()); });
}

Device_t* CreateDeviceProxy(const std::wstring& statusFilePath) { return new DeviceProxy_t(statusFilePath); }

}  // namespace gdx
