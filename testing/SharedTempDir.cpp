#include "SharedTempDir.h"

#include "RemoveTree.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tst {

SharedTempDir_t::SharedTempDir_t() {
  // Not TMPDIR: a user's own temporary folder may be closed to others.
  std::string tmpl = "/tmp/zr-shared-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create " + tmpl);
  m_path = tmpl;
  namespace fs = std::filesystem;
  fs::permissions(m_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

SharedTempDir_t::~SharedTempDir_t() { RemoveTree(m_path); }

}  // namespace tst
