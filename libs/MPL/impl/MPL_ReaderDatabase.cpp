/*
 * Opens and looks up files of a map database by narrow names, widened through the code page
 * win::GetAsciiCodePage gives. An open that runs out of descriptors leaves its path behind before
 * the exception goes on, and CheckDescriptors raises the same error again from that path, so it is
 * not lost if code in between swallows the exception.
 */
#include "MPL_ReaderDatabase.h"

#include "GLO_StringConv.h"
#include "MPL_Exception.h"
#include "WIN_Locale.h"

namespace mpl {

namespace {
std::wstring Wide(const std::string& name) {
  return glo::NarrowToWide(name, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAsciiCodePage())));
}
}  // namespace

fil::FilePtr_t ReaderDatabase_t::OpenFile(const std::string& name) {
  try {
    return m_database.Open(Wide(name));
  } catch (const OutOfDescriptors_t& e) {
    m_outOfDescriptors = e.GetPath();
    throw;
  }
}

bool ReaderDatabase_t::HasFile(const std::string& name) { return m_database.Exists(Wide(name)); }

ReaderLocation_t::ReaderLocation_t(const FileLocation_t& location) {
  if (!location.database.IsEmpty()) m_database = std::make_unique<ReaderDatabase_t>(location.database);
  // Null when the location names no database; otherwise the record borrows what m_database owns.
  m_record.database = m_database.get();
  m_record.folder = location.folder;
  m_record.value = location.familyId;
}

void ReaderLocation_t::CheckDescriptors(const char* sourceFile, std::uint16_t line) const {
  if (m_database && m_database->GetOutOfDescriptors().IsSet()) {
    throw OutOfDescriptors_t(sourceFile, line, m_database->GetOutOfDescriptors().Get());
  }
}

}  // namespace mpl
