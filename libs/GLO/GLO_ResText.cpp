/*
 * Keeps one process-wide resource module pointer and loads texts through it. The pointer is atomic
 * and not owned, so the module must outlive its use here.
 */
#include "GLO_ResText.h"

#include "GLO_Exception.h"
#include "GLO_WinError.h"

#include <atomic>

namespace glo {

namespace {
std::atomic<const rsc::Module_t*> g_module{nullptr};
}

const rsc::Module_t* GetTextModule() {
  const rsc::Module_t* m = g_module.load();
  // Fails at this position, not at the position given to LoadText.
  Assert(m != nullptr, GLO_HERE);
  return m;
}

void SetTextModule(const rsc::Module_t* module) { g_module.store(module); }

std::wstring LoadText(std::uint32_t id, const char* sourceFile, std::uint16_t line) {
  std::wstring text;
  if (!rsc::LoadString(GetTextModule(), id, text)) throw win::Error_t(sourceFile, line);
  return text;
}

}  // namespace glo
