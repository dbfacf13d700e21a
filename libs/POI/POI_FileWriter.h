// The POI file: header records, one group record per POI group, the end
// record. Every record has a header whose lengths are filled in once its body
// is written.
#pragma once

#include "BIN_ostream.h"
#include "GLO_Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace poi {

class PoiDb_t;

class RecordHeader_t {
 public:
  // Flag value 8: the header carries the main length.
  static constexpr std::uint16_t kMainLength = 8;

  RecordHeader_t(std::uint16_t type = 0, std::uint16_t flags = 0) : m_type(type), m_flags(flags) {}
  virtual ~RecordHeader_t() = default;

  std::uint16_t type() const { return m_type; }
  std::uint16_t flags() const { return m_flags; }
  std::uint32_t length = 0;
  std::uint32_t mainLength = 0;

  // 8 bytes, or 12 when the flags ask for the main length.
  void Write(bin::ostream& out) const;

 private:
  std::uint16_t m_type;
  std::uint16_t m_flags;
};

// The output file could not be written; the text is message 11300.
class FileWriterError_t : public glo::Exception_t {
 public:
  FileWriterError_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : glo::Exception_t(sourceFile, line, message) {}
};

class Cancel_t;

class FileWriter_t {
 public:
  // With a cancel, the writing ends with glo::Terminate_t once it is set.
  explicit FileWriter_t(const std::vector<PoiDb_t*>& groups, const Cancel_t* cancel = nullptr)
      : m_groups(groups), m_cancel(cancel) {}
  // Writes the whole file; a failure to open or write it throws
  // FileWriterError_t.
  void Write(const std::wstring& path) const;

 private:
  const std::vector<PoiDb_t*>& m_groups;
  const Cancel_t* m_cancel;
};

}  // namespace poi
