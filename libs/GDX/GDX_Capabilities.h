// Capability ids of a unit that speaks the link protocol, from its
// protocol capability array.
#pragma once

#include "GDX_ProtocolArray.h"
#include "GLO_PointerVector.h"

#include <set>

namespace gdx {

class CapabilitiesFinderIntf_t {
 public:
  // Adds the ids that the array supports; removes none.
  virtual void Find(std::set<int>& capabilities, const ProtocolArray_t& protocols) const = 0;
  virtual ~CapabilitiesFinderIntf_t() = default;
};

// The one finder. A ProtocolArrayError_t from a query ends Find at once:
// the ids of the earlier queries stay in the set.
class CapabilitiesFinder_t : public CapabilitiesFinderIntf_t {
 public:
  void Find(std::set<int>& capabilities, const ProtocolArray_t& protocols) const override;
};

// An owning list of finders. One list serves the whole process; the units
// keep the reference they were built with.
class CapabilitiesFinderList_t : public glo::PointerVector_t<CapabilitiesFinderIntf_t> {
 public:
  // The process-wide list; a CapabilitiesFinder_t is added whenever it is empty.
  static CapabilitiesFinderList_t& Instance();

  // Empties the set, then lets every finder add to it, in list order.
  void Find(const ProtocolArray_t& protocols, std::set<int>& capabilities) const;
};

}  // namespace gdx
