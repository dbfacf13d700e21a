/*
 * Forwards the operations of a maps database to an implementation object that the handle owns and
 * copies by cloning. On an empty handle the forwarded calls throw glo::Assert_t from Impl(),
 * except GiveUpBlocks, which then does nothing.
 */
#include "MPL_MapsDatabase.h"

#include "GLO_Exception.h"

namespace mpl {

MapsDatabase_t& MapsDatabase_t::operator=(const MapsDatabase_t& other) {
  if (this == &other) return *this;
  delete m_impl;
  // Cleared before the clone is made: if Clone throws, the handle is left empty and does not keep
  // a pointer to the deleted object.
  m_impl = nullptr;
  if (other.m_impl) m_impl = other.m_impl->Clone();
  return *this;
}

// A const handle still gives out a mutable implementation; constness covers the pointer, not the
// database behind it.
MapsDatabaseImpl_t& MapsDatabase_t::Impl() const {
  if (!m_impl) throw glo::Assert_t(GLO_HERE);
  return *m_impl;
}

void MapsDatabase_t::CopyFileToImage(const std::wstring& name, dsk::Directory_t& target) {
  Impl().CopyFileToImage(name, target);
}
void MapsDatabase_t::CopyFileOut(const std::wstring& name, const std::wstring& path) { Impl().CopyFileOut(name, path); }
bool MapsDatabase_t::Exists(const std::wstring& name) { return Impl().Exists(name); }
std::vector<std::wstring>& MapsDatabase_t::GetAllFiles(std::vector<std::wstring>& names) {
  return Impl().GetAllFiles(names);
}
std::vector<std::wstring>& MapsDatabase_t::GetMapFiles(std::vector<std::wstring>& names) {
  return Impl().GetMapFiles(names);
}
std::vector<std::wstring>& MapsDatabase_t::GetMdrFiles(std::vector<std::wstring>& names) {
  return Impl().GetMdrFiles(names);
}
std::vector<std::wstring>& MapsDatabase_t::GetSrtFiles(std::vector<std::wstring>& names) {
  return Impl().GetSrtFiles(names);
}
fil::FilePtr_t MapsDatabase_t::Open(const std::wstring& name) { return Impl().Open(name); }
const std::wstring& MapsDatabase_t::GetLocation() const { return Impl().GetLocation(); }
bool MapsDatabase_t::HasContainerFiles() { return Impl().HasContainerFiles(); }
void MapsDatabase_t::GiveUpBlocks() {
  if (m_impl) m_impl->GiveUpBlocks();
}

}  // namespace mpl
