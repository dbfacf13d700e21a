// Writing helpers shared by every record of the POI file: the framed record,
// counted strings and localised texts, the write context, and the output
// stream that lets headers be filled in cheaply.
#pragma once

#include "BIN_ostream.h"
#include "FIL_File.h"
#include "POI_FileWriter.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace poi {

class Cancel_t;

// What the records of one file share: the code page of its texts and the
// alert sounds that made it into the file.
class WriteContext_t {
 public:
  explicit WriteContext_t(std::uint32_t codePage, const Cancel_t* cancel = nullptr)
      : m_codePage(codePage), m_cancel(cancel) {}
  std::uint32_t GetCodePage() const { return m_codePage; }
  // The build's cancel, null when the writing cannot be cancelled.
  const Cancel_t* GetCancel() const { return m_cancel; }
  bool HasSound(std::uint16_t id) const { return m_sounds.count(id) != 0; }
  void AddSound(std::uint16_t id) { m_sounds.insert(id); }

 private:
  std::uint32_t m_codePage;
  const Cancel_t* m_cancel;
  std::set<std::uint16_t> m_sounds;
};

// A record whose header is written first with zero lengths and again when
// the body is complete.
class FramedRecord_t {
 public:
  FramedRecord_t(bin::ostream& out, std::uint16_t type, std::uint16_t flags);
  // Ends the record's own fixed part (records with the main-length flag).
  void EndMainPart();
  // Fills in the lengths and returns to the end of the record.
  void Finish();

 private:
  bin::ostream& m_out;
  RecordHeader_t m_header;
  std::uint32_t m_start;
  std::uint32_t m_body;
};

// The text in the file's code page, cut at a character boundary so that its
// byte count fits 16 bits.
std::string FileText(const std::wstring& text, std::uint32_t codePage);
// 16-bit byte count and the bytes.
void WriteCountedString(bin::ostream& out, const std::wstring& text, std::uint32_t codePage);
// 32-bit byte count of what follows, then one entry: "EN" and a counted string.
void WriteLocalisedText(bin::ostream& out, const std::wstring& text, std::uint32_t codePage);
// Copies exactly size bytes of an open file in blocks of 4096.
void CopyFileBytes(bin::ostream& out, fil::File_t& file, std::uint32_t size);

// Rounds half away from zero into 0..65535: a value beyond the field is
// written as its nearest limit, never as its low bits.
std::uint16_t Clamp16(double value);

// A file stream that keeps the bytes near its end in memory, so that headers
// written again a little later cost no file access. Positions are 32-bit; a
// stream that would grow past them fails.
class OutputFile_t : public bin::ostream {
 public:
  explicit OutputFile_t(const std::wstring& path);  // fil errors when it cannot be created
  ~OutputFile_t() override;

  void seekp(std::uint32_t position) override;
  std::int32_t tellp() const override;
  void write(const void* buffer, std::uint32_t count) override;
  // Writes everything out and closes; the stream fails when that does.
  void close();

 private:
  void Flush();

  fil::File_t m_file;
  std::vector<std::uint8_t> m_window;  // the file's bytes from m_base on
  std::uint64_t m_base = 0;
  std::uint64_t m_position = 0;
};

}  // namespace poi
