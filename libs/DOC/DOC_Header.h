// Reading the document header of binary user-data documents, the program's
// own header and the test of whether a document can be read.
#pragma once

#include "DOC_HeaderStream.h"
#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace doc {

// "Qvne" in file order, read as a little-endian number.
constexpr std::uint32_t kSignature = 0x656E7651;
constexpr std::uint16_t kFormatVersion = 102;
constexpr std::uint16_t kDataVersion = 109;

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : glo::Exception_t(sourceFile, line, message) {}
};

// A header record of another type than expected.
class InvalidRecordTypeException_t : public Exception_t {
 public:
  InvalidRecordTypeException_t(const char* sourceFile, std::uint16_t line, std::uint8_t found, std::uint8_t expected,
                               const std::wstring& text);
  std::uint8_t GetFoundType() const { return m_found; }
  std::uint8_t GetExpectedType() const { return m_expected; }

 private:
  std::uint8_t m_found;
  std::uint8_t m_expected;
};

// Signature, format version, the 'D' and 'A' records and, from format
// version 101 on, the application name. The header is assigned only when
// every part was read; a short stream is left failed. A record of the wrong
// type throws InvalidRecordTypeException_t.
bin::istream& ReadHeader(bin::istream& in, Header_t& header);

// The header this program would write, made on first use.
const Header_t& GetOwnHeader();

// Same signature as the own header and versions not above its own.
bool IsCompatible(const Header_t& header);

}  // namespace doc
