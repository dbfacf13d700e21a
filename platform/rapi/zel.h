// The handheld navigation application's library ("ZelRAPI") as the
// simulated handheld runs it: the 18 functions the desktop calls, answered
// from records kept as raw bytes, with knobs for the faults a real handheld
// shows (short or oversize answers, a refused waypoint, a refused track).
//
// Records are kept exactly as the desktop sends them: the simulation never
// reads a waypoint or a point, so a round trip shows the desktop's own
// encoding. A location write lands in memory (the blocks as written) and,
// when the application has a folder, in "<folder>/<location>/ZelWrite.bin"
// once the stream has ended: written as "ZelWrite.bin.part" beside it and
// renamed over it once whole, so that the older file stays until then.
//
// The "<name>.zel" file beside a simulated handheld's folder installs the
// application; its lines (all optional, "#" starts a comment):
//   version <100|110|other>
//   unit <product id> <software version> <unit id> <description>
//   protocol <tag><number> ...          e.g. "protocol A100 D110"
//   location <kind> <used> <free> <name>[|<path>]
#pragma once

#include "rapi.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rapi {

class SimulatedZel_t : public Application_t {
 public:
  struct Location_t {
    std::uint8_t firstByte = 0;
    std::uint8_t kind = 1;
    std::uint32_t used = 0;
    std::uint32_t free = 0;
    std::wstring name;
    std::wstring path;
    // The answer of "GetLocationMPS".
    std::vector<std::uint8_t> mapList;
  };
  struct Track_t {
    std::array<std::uint8_t, 60> record{};
    std::vector<std::array<std::uint8_t, 24>> points;
  };
  // One "OpenLocationForWrite": the request, the announced count, the
  // block sizes as written, the bytes, and whether the desktop released it.
  struct Write_t {
    std::vector<std::uint8_t> request;
    std::uint32_t announced = 0;
    std::vector<std::uint32_t> blocks;
    std::vector<std::uint8_t> bytes;
    bool released = false;
  };
  struct Call_t {
    std::wstring function;
    std::vector<std::uint8_t> request;
  };

  explicit SimulatedZel_t(std::uint32_t apiVersion = 110);
  // Reads a ".zel" file; Error_t when it cannot be read.
  static std::shared_ptr<SimulatedZel_t> Load(const std::filesystem::path& file);

  std::vector<std::uint8_t> Invoke(Handheld_t& handheld, const std::wstring& function,
                                   const std::vector<std::uint8_t>& request) override;
  std::unique_ptr<Stream_t> InvokeStream(Handheld_t& handheld, const std::wstring& function,
                                         const std::vector<std::uint8_t>& request) override;

  // The handheld's data; tests read and set it while no call runs.
  std::uint32_t apiVersion;
  std::uint16_t productId = 0;
  std::uint16_t softwareVersion = 0;
  std::uint32_t unitId = 0;
  std::string description;  // ANSI bytes
  // 4-byte entries as "GetDevicePCP" answers them.
  std::vector<std::pair<char, std::uint16_t>> protocols;
  std::vector<Location_t> locations;
  std::vector<std::vector<std::uint8_t>> waypoints;
  std::array<std::uint8_t, 272> categories{};
  std::vector<Track_t> tracks;
  std::vector<Write_t> writes;
  std::vector<Call_t> calls;
  // Where location writes are also stored; empty: memory only.
  std::filesystem::path folder;

  // Fault knobs.
  // The function answers exactly these bytes.
  std::map<std::wstring, std::vector<std::uint8_t>> fixedAnswer;
  // The function's answer is cut to, or padded with zeros to, this size.
  std::map<std::wstring, std::size_t> answerSize;
  // The function fails with this invoke result.
  std::map<std::wstring, std::int32_t> failing;
  // "PutWaypoint" answers 1 (not stored) from this waypoint count on.
  std::optional<std::size_t> refuseWaypointsFrom;
  // "PutTrack" answers 255 and keeps nothing.
  bool refuseTracks = false;
  // "PutTrackPoints" and "PutWaypointCategories" answer "not stored".
  bool refusePoints = false;
  bool refuseCategories = false;

 private:
  std::vector<std::uint8_t> Answer(Handheld_t& handheld, const std::wstring& function,
                                   const std::vector<std::uint8_t>& request);
  // The location a location request names; InvokeError_t for none.
  std::size_t FindLocation(const std::vector<std::uint8_t>& request) const;

  std::mutex m_mutex;
};

}  // namespace rapi
