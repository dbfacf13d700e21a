// The first sector of an image of this library (image header, boot record
// and a one-partition table), built from one of 15 size templates, and the
// header fields the library reads and writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class IMG_FileBuffer;

class IMG_BootRecord {
 public:
  static constexpr std::int32_t kTemplateCount = 15;
  // The sectors of template t (2048 for 1 MiB up to 8388608 for 4 GiB).
  static std::uint32_t TemplateSectors(std::int32_t t);

  explicit IMG_BootRecord(std::int32_t templateIndex = 4);
  virtual ~IMG_BootRecord();

  void ApplyTemplate(std::int32_t templateIndex);
  // Another template, keeping label, byte 14, both dates, version, part
  // number and signature.
  void ChangeTemplate(std::int32_t templateIndex);
  void Reset();
  // Label, byte 14, both dates, version, part number and signature of the
  // other header.
  void TakeUserFields(const IMG_BootRecord& other);
  void Parse(const std::uint8_t* bytes);
  void CopyTo(IMG_FileBuffer& buffer) const;
  std::uint32_t GetHeaderSum() const;
  void SetChecksum(std::uint32_t total);
  // Update date and creation time from the local clock.
  void StampDates();
  void SetSignature(bool dsd);
  void SetWriterVersion();
  void SetMpsEntrySector(std::uint32_t sector);
  void SetPartNumber(const char* text);
  void SetLabel(const char* text);

  const std::array<std::uint8_t, 512>& Bytes() const { return m_header; }
  std::int32_t GetTemplateIndex() const { return m_templateIndex; }
  std::uint32_t GetTemplateSectors() const { return TemplateSectors(m_templateIndex); }
  std::uint32_t GetReservedSectors() const { return m_header[64]; }
  std::uint32_t GetSectorExponent() const { return m_header[97]; }
  std::uint32_t GetBlockExponent() const { return m_header[98]; }
  void SetBlockExponent(std::uint32_t e) { m_header[98] = static_cast<std::uint8_t>(e); }
  std::uint32_t GetTotalBlocks() const;
  void SetTotalBlocks(std::uint32_t blocks);
  std::uint32_t GetChecksumTotal() const;
  std::uint8_t GetChecksumByte() const { return m_header[15]; }
  bool GetLayoutFlag() const { return (m_header[14] & 1) != 0; }
  void SetLayoutFlag(bool on);
  float GetVersion() const;
  void SetVersion(float version);
  double GetWriterVersion() const;
  std::uint8_t GetWriterMajor() const { return m_header[133]; }
  std::uint8_t GetWriterMinor() const { return m_header[134]; }
  std::uint32_t GetMpsEntrySector() const;
  bool IsDsd() const;
  void GetDateA(std::uint16_t& month, std::uint16_t& day, std::uint16_t& year) const;
  void SetDateA(std::uint16_t month, std::uint16_t day, std::uint16_t year);
  void GetDateB(std::uint16_t& month, std::uint16_t& day, std::uint16_t& year) const;
  void SetDateB(std::uint16_t month, std::uint16_t day, std::uint16_t year);
  std::uint32_t GetCreationTime() const;
  const std::string& GetPartNumber() const { return m_partNumber; }
  const std::string& GetLabel() const { return m_label; }

 private:
  void ReadPartNumber();
  void ReadLabel();
  void GetDate(std::size_t at, std::uint16_t& month, std::uint16_t& day, std::uint16_t& year) const;
  void SetDate(std::size_t at, std::uint16_t month, std::uint16_t day, std::uint16_t year);

  std::string m_partNumber;
  std::string m_label;
  std::array<std::uint8_t, 512> m_header{};
  std::int32_t m_templateIndex = 4;
};
