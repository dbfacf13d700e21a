// Waypoints, category names, tracks and map lists with the Pocket PC
// application, shared by the unit and the transfer worker.
#include "GDX_PpdUserData.h"

#include "BIN_stringstream.h"
#include "ERR_FatalDialog.h"
#include "GDB_Database.h"
#include "GDB_Exception.h"
#include "GDB_WaypointCategoryNames.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "IOG_Channel.h"
#include "IOG_Exception.h"
#include "IOG_HandheldTrack.h"
#include "PPD_Device.h"
#include "PPD_Records.h"
#include "THR_Event.h"
#include "TUI_MessageBox.h"
#include "WIN_BuildInfo.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace gdx::ppdio {

namespace {

constexpr std::uint32_t kErrorIcon = 0x10;
constexpr std::uint32_t kExclamation = 0x30;
constexpr std::uint32_t kNoHandle = 255;
constexpr std::uint32_t kPointsPerCall = 500;

std::wstring Format(std::uint32_t id, const std::vector<std::wstring>& args) {
  return win::ResString_t(id, GLO_HERE).Format(args, GLO_HERE);
}

std::wstring FromAnsi(const std::string& text) {
  return glo::NarrowToWide(text, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
}

// An all-blank text becomes empty, since npos then erases from 0; "Home  " is cut after index 3.
std::wstring WithoutTrailingBlanks(std::wstring text) {
  const std::size_t end = text.find_last_not_of(L" \t");
  text.erase(end == std::wstring::npos ? 0 : end + 1);
  return text;
}

// A track the handheld took no handle for loses its points; the send goes
// on, and the log keeps the trace (the library logs the refused puts).
void LogTrackRefused() noexcept {
  try {
    err::NonFatalError_t log(glo::CommunicationsError_t(GLO_HERE, std::wstring(L"No handle for a track")));
  } catch (...) {
  }
}

}  // namespace

// The check holds the device by reference and the event by copy, so it must not outlive the
// device. Wait(0) only polls, so a check does not wait for a cancel.
CancelCheck_t MakeCancelCheck(ppd::Device_t& device, const thr::Event_t& cancel) {
  return [&device, cancel] {
    if (cancel.Wait(0)) {
      // Must precede the throw: unwinding destroys the device, and without the mark that would end
      // the write as if it were whole.
      device.GetOutputStream().SetAbandoned();
      throw glo::Terminate_t(GLO_HERE);
    }
  };
}

void SendWaypoints(ppd::Device_t& device, const gdb::Database_t& source, ioa::Progress_t& progress,
                   const CancelCheck_t& check) {
  std::uint32_t count = 0;
  // The count takes the same filter as the loop below, so that the bar matches: five entries with
  // two not of type User give 3.
  for (const auto& entry : source.GetWaypoints())
    if (entry.first.GetType() == gdb::WaypointType_t::User) ++count;
  if (count > 0) {
    progress.SetPhase(ioa::ePhaseWaypoints, count);
    for (const auto& [key, waypoint] : source.GetWaypoints()) {
      check();
      if (key.GetType() != gdb::WaypointType_t::User) continue;
      progress.Increment();
      const std::unique_ptr<ppd::ZelWaypoint_t> record = device.NewWaypoint();
      record->FromDatabase(key, waypoint);
      if (!device.PutWaypoint(*record)) break;
    }
  }
  progress.SetPhase(ioa::ePhaseCategories, 1);
  check();
  std::vector<std::wstring> names;
  gdb::WaypointCategoryNames_t::Instance().GetNames(names);
  // An application of API 100 keeps no categories and always says no.
  device.PutWaypointCategories(names);
  progress.Increment();
}

void SendTracks(ppd::Device_t& device, const gdb::Database_t& source, ioa::Progress_t& progress,
                const CancelCheck_t& check) {
  // One step per track besides its points, so that the bar reaches its end.
  std::uint64_t total = 0;
  // Tracks of 1200 and 300 points give 2 + 1500 = 1502. The sum is 64 bits wide and capped for the
  // phase, so a huge total saturates instead of wrapping.
  for (const auto& entry : source.GetTracks()) total += 1 + entry.second.GetSummary().GetPointCount();
  if (total == 0) return;
  progress.SetPhase(ioa::ePhaseTracks, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
  for (const auto& [key, track] : source.GetTracks()) {
    check();
    ppd::TrackRecord_t record;
    record.Assign(key, track);
    // Preset to the refusal value, so that a call that leaves the handle untouched counts as
    // refused.
    std::uint32_t handle = kNoHandle;
    device.PutTrack(record, handle);
    progress.Increment();
    if (handle == kNoHandle) {
      LogTrackRefused();
      continue;
    }
    const std::uint32_t count = track.GetSummary().GetPointCount();
    gdb::Track_t::PointIterator_t point = track.BeginPoints();
    bool newSegment = true;
    std::uint32_t sent = 0;
    // 1200 points go out as 500, 500 and 200. A track without points still makes one call with an
    // empty vector.
    do {
      const std::uint32_t chunk = std::min(count - sent, kPointsPerCall);
      std::vector<ppd::TrackPointRecord_t> points(chunk);
      for (ppd::TrackPointRecord_t& out : points) {
        check();
        // The chunks are sized from the summary, so the iterator must yield as many points as the
        // summary promises; this stops a read past the end.
        GLO_ASSERT(point != track.EndPoints());
        out.Assign(*point, newSegment);
        newSegment = false;
        ++point;
      }
      device.PutTrackPoints(handle, points);
      sent += chunk;
      progress.Advance(chunk);
    } while (sent < count);
  }
}

void ReceiveMapList(ppd::Device_t& device, const ppd::ZelStorageLocation_t& location, gdb::Database_t& target,
                    ioa::Progress_t& progress) {
  progress.SetPhase(ioa::ePhaseData, 2);
  std::ostringstream list;
  device.GetLocationMps(location, list);
  progress.Increment();
  const std::string bytes = list.str();
  // The list is collected in memory whole and then parsed into target as database records, so
  // nothing reaches the database if the handheld fails while sending it.
  bin::stringstream in(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  try {
    target.Read(in);
  } catch (const gdb::BadStream_t&) {
    // Maps read before the broken record may be only part of a product.
    target.EraseAllMaps();
  }
  progress.Increment();
}

void ReceiveWaypoints(ppd::Device_t& device, gdb::Database_t& target, ioa::Progress_t& progress,
                      const CancelCheck_t& check) {
  const std::uint32_t count = device.GetWaypointCount();
  progress.SetPhase(ioa::ePhaseWaypoints, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    check();
    const std::unique_ptr<ppd::ZelWaypoint_t> record = device.GetWaypoint(i);
    if (!record) continue;
    progress.Increment();
    std::string name;
    gdb::WaypointId_t key;
    gdb::Waypoint_t waypoint;
    record->ToDatabase(name, key, waypoint);
    // Trimmed before the lookup below, so "Home" and "Home  " become the same name and the first
    // one read stays.
    key.SetName(WithoutTrailingBlanks(FromAnsi(name)));
    waypoint.SetDepth({});
    if (target.FindWaypoint(key) == target.GetWaypoints().end()) target.InsertWaypoint(key, waypoint);
  }
  progress.SetPhase(ioa::ePhaseCategories, 1);
  check();
  gdb::WaypointCategoryNames_t& categories = gdb::WaypointCategoryNames_t::Instance();
  std::vector<std::wstring> names;
  // Starts from the current names, so entries the handheld's answer leaves alone are stored back
  // unchanged. The names live in a shared instance and not in target, so they stay changed even if
  // a later step fails.
  categories.GetNames(names);
  device.GetWaypointCategories(names);
  for (std::size_t k = 0; k < gdb::WaypointCategoryNames_t::kCount && k < names.size(); ++k)
    categories.SetName(k, names[k]);
  progress.Increment();
}

void ReceiveTracks(ppd::Device_t& device, gdb::Database_t& target, ioa::Progress_t& progress,
                   const CancelCheck_t& check) {
  // Only the tracks that have points are kept: the count comes from the
  // handheld and never sizes anything by itself.
  std::vector<std::pair<std::uint32_t, ppd::TrackRecord_t>> tracks;
  std::uint64_t total = 0;
  const std::uint32_t count = device.GetTrackCount();
  for (std::uint32_t j = 0; j < count; ++j) {
    check();
    const std::unique_ptr<ppd::TrackRecord_t> record = device.GetTrackDescription(j);
    if (!record || record->GetPointCount() == 0) continue;
    total += record->GetPointCount();
    // The handheld's own index is kept because skipped tracks shift the positions: with track 1 of
    // 0 to 2 empty, the vector holds 0 and 2.
    tracks.emplace_back(j, *record);
  }
  progress.SetPhase(ioa::ePhaseTracks, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
  for (const auto& [index, record] : tracks) {
    check();
    std::string name;
    gdb::TrackId_t key;
    gdb::Track_t track;
    record.StoreTo(name, key, track);
    key.SetName(WithoutTrailingBlanks(FromAnsi(name)));
    std::uint32_t counter = 0;
    // Stores the points gathered so far as one database track and empties it for the next segment.
    // counter is shared by all segments of a record, for MakeUniqueTrackId.
    const auto store = [&] {
      target.InsertTrack(iog::MakeUniqueTrackId(target, key.GetName(), counter), track);
      track.Clear();
    };
    const std::uint32_t points = record.GetPointCount();
    std::uint32_t got = 0;
    do {
      check();
      const std::uint32_t chunk = std::min(points - got, kPointsPerCall);
      std::vector<ppd::TrackPointRecord_t> chunkPoints(chunk);
      // When the call fails, got and the bar still advance by the chunk, so the loop ends and the
      // later chunks are still read.
      if (device.GetTrackPoints(index, got, chunk, chunkPoints)) {
        for (const ppd::TrackPointRecord_t& in : chunkPoints) {
          check();
          gdb::Trackpoint_t point;
          bool newSegment = false;
          in.StoreTo(point, newSegment);
          // A segment start closes the segment before it. Five points with starts at the first and
          // fourth give tracks of 3 and 2: the fourth stores three, the store after the loop the
          // rest. The count test avoids an empty track at the first point.
          if (newSegment && track.GetSummary().GetPointCount() > 0) store();
          track.AddPoint(point);
        }
      }
      got += chunk;
      progress.Advance(chunk);
    } while (got < points);
    if (track.GetSummary().GetPointCount() > 0) store();
  }
}

PpdFailure_t TellPpdFailure(tui::MessageBoxIntf_t& messageBox) {
  // Rethrows the exception the caller is handling and sorts it; handlers are tried from top to
  // bottom, so the two specific types stand above ppd::Exception_t. Only kCommunication makes the
  // transfer worker mark the connection for a restart.
  try {
    throw;
  } catch (const ppd::InitializationError_t& e) {
    messageBox.Ask(Format(8214, {e.GetDeviceName()}), kErrorIcon, 0);
    return PpdFailure_t::kHandheld;
  } catch (const ppd::UnknownApiVersion_t& e) {
    messageBox.Ask(Format(8215, {e.GetDeviceName(), win::BuildInfo_t::Instance().GetProductName()}), kErrorIcon, 0);
    return PpdFailure_t::kHandheld;
  } catch (const ppd::Exception_t& e) {
    messageBox.Ask(Format(8216, {e.GetDeviceName()}), kErrorIcon, 0);
    return PpdFailure_t::kCommunication;
  } catch (const iog::InvalidUserData_t& e) {
    static const std::uint32_t kByKind[] = {8427, 8428, 8429};
    GLO_ASSERT(e.GetReason() >= 0 && e.GetReason() < 3);
    messageBox.Ask(Format(kByKind[e.GetReason()], {FromAnsi(e.GetName())}), kExclamation, 0);
    return PpdFailure_t::kItem;
  } catch (...) {
    // The caller's exception is still active after this returns, so its own bare throw can pass it
    // on.
    return PpdFailure_t::kNone;
  }
}

}  // namespace gdx::ppdio
