// Start and end of the parser platform: once per process, ended at exit.
#include "XML_XercesGuard.h"

#include "XML_Library.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <atomic>

namespace xml {

namespace {

class XercesPlatform_t {
 public:
  XercesPlatform_t() {
    detail::CallLibrary([] { xercesc::XMLPlatformUtils::Initialize("en_US"); });
  }
  ~XercesPlatform_t() {
    try {
      xercesc::XMLPlatformUtils::Terminate();
    } catch (...) {
      // Exit goes on regardless.
    }
  }
};

std::atomic<bool> g_initialised{false};

}  // namespace

XercesGuard_t::XercesGuard_t() {
  if (g_initialised.load(std::memory_order_acquire)) return;
  static XercesPlatform_t platform;
  g_initialised.store(true, std::memory_order_release);
}

}  // namespace xml
