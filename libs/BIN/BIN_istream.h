// The reading side of the binary streams and typed reading, little-endian
// whatever the host.
#pragma once

#include "BIN_ios.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <string>

namespace bin {

class istream : public virtual ios {
 public:
  // Positions and counts are 32-bit; -1 means "none".
  virtual void ignore(std::uint32_t count) = 0;
  virtual std::int32_t peek() = 0;
  virtual void seekg(std::uint32_t position) = 0;
  virtual std::int32_t tellg() const = 0;
  virtual void read(void* buffer, std::uint32_t count) = 0;
  virtual std::uint32_t available() const = 0;

  // Reads what there is, up to count bytes; gcount() tells how many (0 when
  // the stream failed).
  std::uint32_t readsome(void* buffer, std::uint32_t count);
  std::uint32_t gcount() const { return m_gcount; }

  // Wide strings are read through this code page; absent until set.
  void SetCodePage(const glo::Optional_t<int>& codePage) { m_codePage = codePage; }
  const glo::Optional_t<int>& GetCodePage() const { return m_codePage; }

 protected:
  istream() = default;

 private:
  std::uint32_t m_gcount = 0;
  glo::Optional_t<int> m_codePage;
};

// A failed read leaves the target unchanged.
istream& operator>>(istream& in, char& value);
istream& operator>>(istream& in, signed char& value);
istream& operator>>(istream& in, unsigned char& value);
istream& operator>>(istream& in, bool& value);  // one byte, non-zero is true
istream& operator>>(istream& in, std::int16_t& value);
istream& operator>>(istream& in, std::uint16_t& value);
istream& operator>>(istream& in, std::int32_t& value);
istream& operator>>(istream& in, std::uint32_t& value);
istream& operator>>(istream& in, std::int64_t& value);
istream& operator>>(istream& in, std::uint64_t& value);
istream& operator>>(istream& in, float& value);
istream& operator>>(istream& in, double& value);
// Bytes up to a NUL. Input that ends first fails and assigns nothing.
istream& operator>>(istream& in, std::string& value);
// A narrow string widened from the stream's code page, which must be set.
istream& operator>>(istream& in, std::wstring& value);

}  // namespace bin
