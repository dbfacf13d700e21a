// The argument stack of a call from a worker to an object on the UI thread:
// the worker pushes the arguments, the selector and the reference id; the UI
// side pops them in reverse order and pushes results and echoes back. The
// byte layout of every value kind is fixed (little-endian):
//   32-bit value      its 4 bytes in memory order
//   16-bit value      its 2 bytes
//   bool              1 byte
//   narrow string     the terminating zero, then the characters from last to
//                     first (the first character ends on top)
//   wide string       the same in 2-byte UTF-16 units
//   optional 32-bit   the 4 value bytes when present, then a presence byte
//   vector of 32-bit  the elements from last to first, then the count
//   reference id      kind, then instance
// A pop takes from the top, so the byte pushed last becomes the value's
// highest-addressed byte.
#pragma once

#include "GLO_Exception.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dio {

// Names a UI-side object: kind 1 message box, 2 fatal-error dialog,
// 3 progress dialog; the instance is 1.
struct ReferenceId_t {
  std::uint32_t kind = 0;
  std::uint32_t instance = 0;
  bool operator==(const ReferenceId_t&) const = default;
  auto operator<=>(const ReferenceId_t&) const = default;
};

enum : std::uint32_t { kMessageBoxKind = 1, kFatalDialogKind = 2, kProgressDialogKind = 3 };

// The one who waits for a call: released by the UI side of a one-way call.
class CallerIntf_t {
 public:
  virtual ~CallerIntf_t() = default;
  virtual void Release() = 0;
};

class Stack_t {
 public:
  Stack_t() = default;
  Stack_t(const Stack_t&) = default;
  Stack_t& operator=(const Stack_t& other);
  Stack_t(Stack_t&& other) noexcept;
  Stack_t& operator=(Stack_t&& other) noexcept;
  // A call may carry a secret (a proxy login): no buffer of the stack goes
  // back to the heap before it is zeroed, here, on growth or on assignment.
  ~Stack_t();

  // Zeroes the whole buffer, beyond the top too, and empties the stack.
  void Wipe();

  void Push32(std::uint32_t value);
  void Push16(std::uint16_t value);
  void PushBool(bool value);
  void PushString(const std::string& text);
  void PushWString(const std::wstring& text);
  void PushOptional(const glo::Optional_t<std::uint32_t>& value);
  void PushVector(const std::vector<std::uint32_t>& values);
  void PushId(const ReferenceId_t& id);

  // Each throws BadStackException_t when the stack holds too few bytes.
  std::uint32_t Pop32();
  std::uint16_t Pop16();
  bool PopBool();
  std::string PopString();
  std::wstring PopWString();
  glo::Optional_t<std::uint32_t> PopOptional();
  std::vector<std::uint32_t> PopVector();
  ReferenceId_t PopId();

  bool IsEmpty() const { return m_bytes.empty(); }
  std::size_t GetSize() const { return m_bytes.size(); }
  // Bottom to top.
  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }
  // Lines of 16 bytes, bottom to top: "0000: 01 02 ... " and two blanks.
  std::string Dump() const;

  // A one-way call gets no reply; its caller is released as soon as the UI
  // side has taken the arguments.
  bool IsOneWay() const { return m_oneWay; }
  void SetOneWay(bool oneWay) { m_oneWay = oneWay; }
  // UI side of a one-way call: lets the worker go on now. Does nothing when
  // nobody waits.
  void ReleaseCaller();
  // Set by the UI server for the time it serves the call.
  void SetCaller(CallerIntf_t* caller) { m_caller = caller; }

 private:
  void PopBytes(void* target, std::size_t count, std::uint16_t line);
  // Room for more bytes; a buffer given up is zeroed first.
  void Grow(std::size_t more);

  std::vector<std::uint8_t> m_bytes;
  bool m_oneWay = false;
  CallerIntf_t* m_caller = nullptr;
};

}  // namespace dio
