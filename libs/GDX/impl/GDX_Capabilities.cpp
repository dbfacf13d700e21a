// Capability ids from a unit's protocol capability array.
#include "GDX_Capabilities.h"

#include "GDX_Device.h"

namespace gdx {

// Only inserts, so ids already in the set stay and several finders can add to the same one; an id
// found twice is stored once.
void CapabilitiesFinder_t::Find(std::set<int>& capabilities, const ProtocolArray_t& protocols) const {
  if (protocols.SupportsA900()) {
    capabilities.insert({CapMapSetImg1ToUnit, CapMapsFromUnit, CapMapSupport});
    // Tested only inside the A900 branch: a unit that reports A916 without A900 gets neither map
    // image id.
    if (protocols.SupportsA916()) capabilities.insert(CapMapSetImg2ToUnit);
  }
  // Either protocol is enough, and it grants both directions together.
  if (protocols.SupportsA100() || protocols.SupportsA400()) {
    capabilities.insert({CapWaypointsToUnit, CapWaypointsFromUnit});
  }
  if (protocols.SupportsRoutes()) capabilities.insert({CapRoutesToUnit, CapRoutesFromUnit});
  if (protocols.SupportsTracks()) capabilities.insert({CapTracksToUnit, CapTracksFromUnit});
  if (protocols.SupportsA903()) capabilities.insert(CapUnitId);
  if (protocols.SupportsA600()) capabilities.insert(CapA600);
  if (protocols.SupportsA601()) capabilities.insert(CapUnitName);
  if (protocols.SupportsA901()) capabilities.insert(CapA901);
  if (protocols.SupportsA901D902()) capabilities.insert(CapA901D902);
  if (protocols.SupportsA650()) capabilities.insert(CapA650);
  if (protocols.SupportsA907()) capabilities.insert(CapUnitImages);
  if (protocols.SupportsA917()) capabilities.insert(CapCustomPoi);
  if (protocols.SupportsA918()) capabilities.insert(CapMassStorageMode);
  if (protocols.SupportsA921()) capabilities.insert(CapA921);
}

CapabilitiesFinderList_t& CapabilitiesFinderList_t::Instance() {
  static CapabilitiesFinderList_t list;
  // Adds the default finder only while the list is empty, so repeated calls do not register it
  // twice.
  if (list.empty()) list.push_back(new CapabilitiesFinder_t());
  return list;
}

void CapabilitiesFinderList_t::Find(const ProtocolArray_t& protocols, std::set<int>& capabilities) const {
  // CapabilitiesFinder_t only inserts, so ids left from an earlier unit have to go before the
  // loop.
  capabilities.clear();
  for (const CapabilitiesFinderIntf_t* finder : *this) finder->Find(capabilities, protocols);
}

}  // namespace gdx
