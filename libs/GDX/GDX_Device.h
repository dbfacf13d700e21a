// The device model: the abstract unit that every kind of device derives
// from, the capability ids and data kinds it speaks in, and the error of a
// transfer that did not finish.
#pragma once

#include "GDX_DataKindSet.h"
#include "GLO_Exception.h"
#include "GLO_Optional.h"
#include "GLO_Time.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bio {
struct ImageInfo_t;
}
namespace gdb {
class Database_t;
}
namespace ioa {
class ProductInventory_t;
}
namespace thr {
class Event_t;
}
namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui
namespace ui {
class Dialog_t;
class Window_t;
}  // namespace ui

namespace gdx {

// Capability ids: what a unit can do. Never mixed with the data kinds below.
enum Capability_t : int {
  CapMapSetImg1ToUnit = 0,
  CapMapSetImg2ToUnit = 1,
  CapWaypointsToUnit = 2,
  CapRoutesToUnit = 3,
  CapTracksToUnit = 4,
  CapMapsFromUnit = 5,
  CapWaypointsFromUnit = 6,
  CapRoutesFromUnit = 7,
  CapTracksFromUnit = 8,
  CapUnitId = 9,
  CapA600 = 11,
  CapUnitImages = 12,
  CapScreenShots = 13,
  CapUnitName = 14,
  CapA650 = 15,
  CapA901 = 16,
  CapA901D902 = 17,
  CapMapSupport = 23,
  CapCustomPoi = 24,
  CapMakerUnit = 26,
  CapMassStorageMode = 27,
  CapAudibleBooks1 = 32,
  CapAudibleBooks2 = 33,
  CapPreProgrammedMaps = 34,
  CapA921 = 36,
};

// Data kinds: what one transfer moves.
enum DataKind_t : int {
  KindMapSet = 0,
  KindWaypoints = 1,
  KindProximityWaypoints = 2,
  KindRoutes = 3,
  KindTracks = 4,
};

// The set of all five data kinds; the other set a caller builds is the empty one.
DataKindSet_t AllDataKinds();

// A unit the program can talk to. Units are made by the finders on the heap
// and owned by the vector of found units, which deletes them.
//
// Every unit holds its own name and its own capability set: units of one
// kind never share them, so one unit's answer can never show up as
// another's. An operation a unit does not offer keeps its default, which
// fails the assertion; callers test the capability ids first.
class Device_t {
 public:
  virtual ~Device_t();

  virtual const std::wstring& GetName() const = 0;
  virtual const std::set<int>& GetCapabilities() const = 0;

  // Whether the unit's settings panel applies to at least one of the ids.
  virtual bool SupportsCapabilities(const std::set<int>& capabilities) const;
  virtual bool SupportsCapability(int capability) const;
  // Asks the unit, before its panel is made and off the window's thread,
  // for what the panel shows: CreateSettingsWindow with the same
  // capabilities then asks it nothing. Nothing by default.
  virtual void PrepareSettingsWindow(const std::set<int>& capabilities);
  // The panel, made as a child of parent on the first call and the same one
  // afterwards; the unit owns it. Callers show and hide it.
  virtual ui::Dialog_t* CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent);
  // Adapts an existing panel to the data kinds about to be moved.
  virtual void UpdateSettingsWindow(const DataKindSet_t& kinds, const ui::Window_t& parent);
  virtual bool HasNoStorageLocations() const;

  // Worker-level halves of a transfer, run on the transfer thread; they
  // reach the user only through the proxies given.
  virtual void Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                    tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);
  // Runs the unit's progress dialog; IncompleteTransfer_t unless it ends with OK.
  virtual void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds);
  // A new database that the caller owns.
  virtual gdb::Database_t* Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                                   tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);
  // The database received, kept by the unit until its next receive.
  virtual gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds);

  virtual std::uint32_t GetUnitId();
  virtual glo::Time_t GetTime();
  // Fills images with the unit's replaceable images.
  virtual void GetImageList(std::vector<bio::ImageInfo_t>& images);
  virtual void SendImage(const bio::ImageInfo_t& image, const std::wstring& path);
  virtual void SendImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder);
  virtual void ReceiveImage(const bio::ImageInfo_t& image, const std::wstring& path);
  virtual void ReceiveImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder);
  // The unit's screen as a DIB: information block with colour table, and rows.
  virtual void ReceiveScreenShot(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels);
  virtual void SetName(const std::wstring& name);
  // Bytes available for a map set; empty when the unit cannot tell.
  virtual glo::Optional_t<unsigned long long> GetMapCapacity();
  // Fills inventory with the unit's products and returns it.
  virtual ioa::ProductInventory_t& GetProductInventory(ioa::ProductInventory_t& inventory);

  bool HasCapability(int capability) const;

 protected:
  Device_t() = default;
  Device_t(const Device_t&) = default;
  Device_t& operator=(const Device_t&) = default;
};

// A transfer whose dialog did not end with OK, or that could not start.
class IncompleteTransfer_t : public glo::Exception_t {
 public:
  IncompleteTransfer_t(const char* sourceFile, std::uint16_t line);
};

// An empty database named by the user's waypoint preferences, as every
// receive starts with.
std::unique_ptr<gdb::Database_t> NewUserDatabase();

}  // namespace gdx
