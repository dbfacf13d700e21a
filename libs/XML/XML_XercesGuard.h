// Makes sure that the parser library is initialised before any object of the
// XML layer uses it; the library is shut down at process exit.
#pragma once

namespace xml {

// The first member of every object that calls into the library. Create the
// first one before other threads use the XML layer.
class XercesGuard_t {
 public:
  XercesGuard_t();
};

}  // namespace xml
