/*
 * Packs tracks and track points into fixed byte records and unpacks them again, borrowing the D310
 * header and D301 point codecs for the layout. Assign encodes through the codec and copies bytes
 * out of the frame, while StoreTo feeds stored bytes back through ReadBody. The point count
 * bypasses the codec, so it comes back through GetPointCount and not through StoreTo.
 */
#include "IOG_HandheldTrack.h"

#include "BIN_memstream.h"
#include "GLO_Exception.h"
#include "IOG_Text.h"
#include "IOG_Track.h"

#include <algorithm>
#include <cstring>

namespace ppd {

namespace {

// The longest prefix of whole characters whose bytes fit the room.
std::string CutAtCharacter(const std::wstring& name, std::size_t room) {
  // Converting one character at a time keeps the cut between characters: with room 3 and two bytes
  // per character, the second would make 4, so the result stops at 2 bytes.
  std::string result;
  for (wchar_t c : name) {
    const std::string bytes = iog::impl::ToNarrow(std::wstring(1, c));
    if (result.size() + bytes.size() > room) break;
    result += bytes;
  }
  return result;
}

}  // namespace

void TrackRecord_t::Assign(const gdb::TrackId_t& key, const gdb::Track_t& track) {
  iog::D310TrkHdr_t header;
  // The empty key suffices here, as only the first two body bytes are kept and the name is written
  // separately below.
  header.FillFrom(gdb::TrackId_t(), track);
  const iol::Frame_t frame = header.Encode();
  const std::vector<std::uint8_t>& body = frame.GetBytes();
  GLO_ASSERT(body.size() >= 2);
  m_bytes[0] = body[0];
  m_bytes[1] = body[1];
  const std::uint32_t count = track.GetSummary().GetPointCount();
  for (int i = 0; i < 4; ++i) m_bytes[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  const std::string name = CutAtCharacter(key.GetName(), kIdentifierSize - 1);
  // Clearing first removes the tail of a longer earlier name, which memcpy alone would leave
  // behind.
  std::fill(m_bytes.begin() + 8, m_bytes.end(), 0);
  std::memcpy(m_bytes.data() + 8, name.data(), name.size());
}

void TrackPointRecord_t::Assign(const gdb::Trackpoint_t& point, bool newTrack) {
  iog::D301TrkPt_t record;
  record.FillFrom(point, newTrack);
  const iol::Frame_t frame = record.Encode();
  const std::vector<std::uint8_t>& body = frame.GetBytes();
  GLO_ASSERT(body.size() == 21);
  std::copy(body.begin(), body.end(), m_bytes.begin());
}

std::uint32_t TrackRecord_t::GetPointCount() const {
  std::uint32_t count = 0;
  // Assign stores the low byte first, so this starts at the high one: bytes 44, 1, 0, 0 give 0, 0,
  // 1, then 256 + 44 = 300.
  for (int i = 3; i >= 0; --i) count = (count << 8) | m_bytes[4 + static_cast<std::size_t>(i)];
  return count;
}

void TrackRecord_t::StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const {
  // The header body: display, colour, then the name with its zero, which
  // takes at most 51 bytes of the record.
  std::vector<std::uint8_t> body{m_bytes[0], m_bytes[1]};
  for (std::size_t i = 8; i < 8 + kIdentifierSize - 2 && m_bytes[i] != 0; ++i) body.push_back(m_bytes[i]);
  body.push_back(0);
  iog::D310TrkHdr_t header;
  bin::imemstream in(body.data(), static_cast<std::uint32_t>(body.size()));
  header.ReadBody(in);
  header.StoreTo(name, key, track);
}

void TrackPointRecord_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  iog::D301TrkPt_t record;
  bin::imemstream in(m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()));
  record.ReadBody(in);
  record.StoreTo(point, newTrack);
}

}  // namespace ppd
