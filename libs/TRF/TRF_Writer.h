// Output of a new traffic file: raw bytes, strings, the header and each
// kind of record at the current position. The file is written through the
// checked output: a failure to make or write it is told with its name and
// the system's reason, and leaves no partial file.
#pragma once

#include "FIL_CheckedOutput.h"
#include "TRF_Records.h"

#include <string>

namespace trf {

class TRF_Writer_t {
 public:
  // path: 8-bit text; the file is created or emptied.
  // trf::Assert_t when it cannot be.
  explicit TRF_Writer_t(const std::string& path);
  // A file not closed is left as written, for the caller to remove.
  virtual ~TRF_Writer_t() = default;
  TRF_Writer_t(const TRF_Writer_t&) = delete;
  TRF_Writer_t& operator=(const TRF_Writer_t&) = delete;

  std::uint32_t Position() const { return m_position; }
  // position -1 writes at the current position.
  void WriteBytes(std::int64_t position, const std::vector<std::uint8_t>& bytes);
  void WriteString(const std::string& text);
  void WriteHeader(const Header_t& header);
  void WriteMapRecord(std::uint32_t mapId, std::uint32_t offset, std::uint32_t width);
  // The record's size in bytes.
  std::uint32_t WriteCountryRecord(const Country_t& country, const Header_t& header);
  void WritePointRecord(const LocationRecord_t& point, const Country_t& country, const Header_t& header);
  void WriteRoadRecord(const RoadRecord_t& road, const Country_t& country, const Header_t& header);
  void WriteAreaRecord(const AreaRecord_t& area, const Country_t& country, const Header_t& header);
  void WritePointInfo(InfoTableRecord_t& info, const Header_t& header, std::uint32_t pointCount,
                      std::uint32_t roadCount, std::uint32_t areaCount, std::uint32_t mapCount, bool map0);
  void WriteRoadInfo(InfoTableRoadRecord_t& info, const Header_t& header, std::uint32_t pointCount,
                     std::uint32_t roadCount);
  void WriteAreaInfo(InfoTableAreaRecord_t& info, const Header_t& header, const Country_t& country);
  // Flushes and closes; a failure is reported, unlike in the destructor.
  void Close();

 private:
  void Append(const BitBuffer_t& bits) { WriteBytes(-1, bits.Bytes()); }
  std::int32_t Here() const;

  class Output_t : public fil::CheckedOutput_t {
   public:
    bool made = false;  // opened: a failure from now on is one of writing

   protected:
    [[noreturn]] void Fail(const std::string& path, const std::wstring& reason) override;
  };

  Output_t m_file;
  std::uint32_t m_position = 0;
};

}  // namespace trf
