// Reading and writing the two record forms.
#include "BIN_record.h"

#include "GLO_Exception.h"

#include <algorithm>

namespace bin {

namespace {

// Copies the body in small pieces, so the record grows only with bytes the
// input really holds, whatever length it claims. Input that ends before the
// body does is bad.
void CopyBody(istream& in, stringstream& record, std::uint32_t length) {
  std::uint8_t piece[4096];
  for (std::uint32_t done = 0; done < length && !in.fail();) {
    // Never more than the input holds: a short body then fails as it would
    // byte by byte, with the bytes that were there read.
    const std::uint32_t count = std::max<std::uint32_t>(
        1, std::min<std::uint32_t>({length - done, static_cast<std::uint32_t>(sizeof piece), in.available()}));
    in.read(piece, count);
    if (in.fail()) {
      in.setstate(ios::badbit);
      return;
    }
    record.write(piece, count);
    done += count;
    if (done < length && in.eof()) {
      in.setstate(ios::badbit);
      return;
    }
  }
}

}  // namespace

istream& operator>>(istream& in, record_t& record) {
  std::uint32_t length = 0;
  in >> length;
  if (in.fail()) return in;
  std::uint8_t type = 0;
  in >> type;
  if (in.fail()) {
    in.setstate(ios::badbit);
    return in;
  }
  record.m_type = type;
  record.clear();
  record.Reset();  // a reused record keeps neither its old body nor its positions
  CopyBody(in, record, length);
  record.istream::SetCodePage(in.GetCodePage());
  return in;
}

istream& operator>>(istream& in, oldrecord_t& record) {
  std::uint8_t type = 0;
  in >> type;
  if (in.fail()) return in;
  std::uint16_t length = 0;
  in >> length;
  if (in.fail()) {
    in.setstate(ios::badbit);
    return in;
  }
  record.m_type = type;
  record.clear();
  record.Reset();  // a reused record keeps neither its old body nor its positions
  CopyBody(in, record, length);
  record.istream::SetCodePage(in.GetCodePage());
  return in;
}

ostream& operator<<(ostream& out, oldrecord_t& record) {
  const std::size_t size = record.GetBuffer().size();
  if (size >= 0x10000) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  out << record.GetType() << static_cast<std::uint16_t>(size);
  record.clear();
  record.seekg(0);
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t byte = 0;
    record.read(&byte, 1);
    out.write(&byte, 1);
  }
  return out;
}

}  // namespace bin
