/*
 * Keeps a call's arguments and results in one byte vector whose end is the top. The pushes make
 * room through Grow before they write, so the vector does not reallocate on its own and give up a
 * buffer that was not zeroed. The fixed-size pops go through PopBytes, which checks the size and
 * throws. The bytes carry no type tags, so both sides must agree on the order of the values.
 */
#include "DIO_Stack.h"

#include "DIO_Exception.h"

#include <algorithm>
#include <string.h>
#include <cstdio>
#include <cstring>
#include <utility>

namespace dio {

namespace {

// UTF-32 to UTF-16 units and back; unpaired surrogates read as U+FFFD.
std::vector<std::uint16_t> ToUtf16(const std::wstring& text) {
  std::vector<std::uint16_t> units;
  units.reserve(text.size());
  for (const wchar_t ch : text) {
    const auto c = static_cast<std::uint32_t>(ch);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits 0x200
      // give 0xDE00.
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c > 0x10FFFF ? 0xFFFD : c));
    }
  }
  return units;
}

std::wstring FromUtf16(const std::vector<std::uint16_t>& units) {
  std::wstring text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    // The bound check comes before the look at the next unit, so a high surrogate at the very end
    // falls to the next branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      text.push_back(static_cast<wchar_t>(u));
    }
  }
  return text;
}

}  // namespace

// The caller pointer moves along, so the emptied stack can no longer release the worker; a copy,
// by contrast, shares it.
Stack_t::Stack_t(Stack_t&& other) noexcept
    : m_bytes(std::move(other.m_bytes)), m_oneWay(other.m_oneWay), m_caller(std::exchange(other.m_caller, nullptr)) {
  other.m_bytes.clear();
}

Stack_t::~Stack_t() { Wipe(); }

Stack_t& Stack_t::operator=(const Stack_t& other) {
  if (this != &other) {
    Wipe();
    m_bytes = other.m_bytes;
    m_oneWay = other.m_oneWay;
    m_caller = other.m_caller;
  }
  return *this;
}

void Stack_t::Wipe() {
  if (m_bytes.capacity() == 0) return;
  // Popped values stay in the buffer beyond the size. Growing the size to the capacity reaches
  // them without a reallocation.
  m_bytes.resize(m_bytes.capacity());
  explicit_bzero(m_bytes.data(), m_bytes.size());
  m_bytes.clear();
}

void Stack_t::Grow(std::size_t more) {
  if (m_bytes.capacity() - m_bytes.size() >= more) return;
  std::vector<std::uint8_t> bigger;
  // At least doubling keeps repeated pushes cheap. With 62 of 64 bytes used, a 32-bit push finds 2
  // free and moves to a buffer of 128.
  bigger.reserve(std::max<std::size_t>({2 * m_bytes.capacity(), m_bytes.size() + more, 64}));
  bigger.assign(m_bytes.begin(), m_bytes.end());
  // The old buffer is zeroed before the swap hands it to the local vector, which frees it on
  // return.
  Wipe();
  m_bytes.swap(bigger);
}

Stack_t& Stack_t::operator=(Stack_t&& other) noexcept {
  if (this != &other) {
    Wipe();
    m_bytes = std::move(other.m_bytes);
    other.m_bytes.clear();
    m_oneWay = other.m_oneWay;
    m_caller = std::exchange(other.m_caller, nullptr);
  }
  return *this;
}

void Stack_t::Push32(std::uint32_t value) {
  Grow(4);
  std::uint8_t b[4];
  // 0x01020304 lies bottom to top as 04 03 02 01.
  std::memcpy(b, &value, 4);
  m_bytes.insert(m_bytes.end(), b, b + 4);
}

void Stack_t::Push16(std::uint16_t value) {
  Grow(2);
  std::uint8_t b[2];
  std::memcpy(b, &value, 2);
  m_bytes.insert(m_bytes.end(), b, b + 2);
}

void Stack_t::PushBool(bool value) {
  Grow(1);
  m_bytes.push_back(value ? 1 : 0);
}

void Stack_t::PushString(const std::string& text) {
  // Only the text up to its first zero travels, as with a C string.
  const std::size_t length = std::strlen(text.c_str());
  Grow(length + 1);
  m_bytes.push_back(0);
  for (std::size_t i = length; i-- > 0;) m_bytes.push_back(static_cast<std::uint8_t>(text[i]));
}

void Stack_t::PushWString(const std::wstring& text) {
  std::vector<std::uint16_t> units = ToUtf16(text);
  std::size_t length = 0;
  while (length < units.size() && units[length] != 0) ++length;
  Grow(2 * (length + 1));
  Push16(0);
  for (std::size_t i = length; i-- > 0;) Push16(units[i]);
}

void Stack_t::PushOptional(const glo::Optional_t<std::uint32_t>& value) {
  // The value goes under its presence byte, so the pop knows whether there is one to read: 5 bytes
  // when set, 1 when not.
  if (value.IsSet()) Push32(value.Get());
  PushBool(value.IsSet());
}

void Stack_t::PushVector(const std::vector<std::uint32_t>& values) {
  // {7, 9} is pushed as 9, 7, 2, so the pop meets the count first and then the elements in their
  // own order.
  for (std::size_t i = values.size(); i-- > 0;) Push32(values[i]);
  Push32(static_cast<std::uint32_t>(values.size()));
}

void Stack_t::PushId(const ReferenceId_t& id) {
  Push32(id.kind);
  Push32(id.instance);
}

// The line is that of the pop that asked, so the error names it. The check comes before any
// change: a failed pop leaves the bytes as they were.
void Stack_t::PopBytes(void* target, std::size_t count, std::uint16_t line) {
  if (m_bytes.size() < count) throw BadStackException_t(__FILE__, line, count, m_bytes.size(), Dump());
  std::memcpy(target, m_bytes.data() + (m_bytes.size() - count), count);
  m_bytes.resize(m_bytes.size() - count);
}

std::uint32_t Stack_t::Pop32() {
  std::uint32_t value = 0;
  PopBytes(&value, 4, static_cast<std::uint16_t>(__LINE__));
  return value;
}

std::uint16_t Stack_t::Pop16() {
  std::uint16_t value = 0;
  PopBytes(&value, 2, static_cast<std::uint16_t>(__LINE__));
  return value;
}

bool Stack_t::PopBool() {
  std::uint8_t value = 0;
  PopBytes(&value, 1, static_cast<std::uint16_t>(__LINE__));
  return value != 0;
}

std::string Stack_t::PopString() {
  // Made in one piece: a string grown a character at a time would leave
  // copies of what it carried in the buffers it gave up.
  std::size_t zero = m_bytes.size();
  while (zero > 0 && m_bytes[zero - 1] != 0) --zero;
  if (zero == 0) {
    // Emptied first, so that the one-byte pop below is sure to throw; the error then reports a
    // held size of 0.
    m_bytes.clear();
    char c = 0;
    PopBytes(&c, 1, static_cast<std::uint16_t>(__LINE__));  // throws: no end
  }
  // Here zero is the index just above the terminator. For "ab" the bytes are 00 62 61, zero is 1,
  // and the two characters are read from the top down.
  std::string text(m_bytes.size() - zero, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(m_bytes[m_bytes.size() - 1 - i]);
  // Drops the terminator along with the text.
  m_bytes.resize(zero - 1);
  return text;
}

std::wstring Stack_t::PopWString() {
  std::vector<std::uint16_t> units;
  for (;;) {
    std::uint16_t u = 0;
    PopBytes(&u, 2, static_cast<std::uint16_t>(__LINE__));
    // The units come off first to last, so they need no reversal before decoding.
    if (u == 0) return FromUtf16(units);
    units.push_back(u);
  }
}

glo::Optional_t<std::uint32_t> Stack_t::PopOptional() {
  glo::Optional_t<std::uint32_t> value;
  if (PopBool()) value = Pop32();
  return value;
}

std::vector<std::uint32_t> Stack_t::PopVector() {
  const std::uint32_t count = Pop32();
  std::vector<std::uint32_t> values;
  // A count beyond what the stack holds must not size the vector.
  values.reserve(std::min<std::size_t>(count, m_bytes.size() / 4));
  // A count that is too large ends in BadStackException_t once the bytes run out; the elements
  // popped until then are gone.
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(Pop32());
  return values;
}

ReferenceId_t Stack_t::PopId() {
  ReferenceId_t id;
  // The instance was pushed last and so comes off first.
  id.instance = Pop32();
  id.kind = Pop32();
  return id;
}

std::string Stack_t::Dump() const {
  std::string text;
  char cell[24];
  std::size_t i = 0;
  for (; i < m_bytes.size(); ++i) {
    if (i % 16 == 0) {
      std::snprintf(cell, sizeof cell, "%04zx: ", i);
      text += cell;
    }
    std::snprintf(cell, sizeof cell, "%02x ", m_bytes[i]);
    text += cell;
    if (i % 16 == 15) text += "  \n";
  }
  if (i % 16 != 0) {
    // Pads a short last line to full width: with 3 bytes on it, 13 cells of 3 blanks are added. An
    // empty stack gives an empty text.
    text.append(3 * (16 - i % 16), ' ');
    text += "  \n";
  }
  return text;
}

void Stack_t::ReleaseCaller() {
  if (m_caller) m_caller->Release();
}

}  // namespace dio
