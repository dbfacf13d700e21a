// Errors of the card programmer stack. Driver failures are
// EzUsbDeviceError_t (USB_EzUsbDevice.h); the rest are the card's.
#pragma once

#include "GLO_Exception.h"

#include <array>
#include <cstdint>
#include <string>

namespace usb {

// Derives from glo::CommunicationsError_t, so a handler for that type also catches the card errors
// below.
class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

class DataCardMissing_t : public Exception_t {
 public:
  DataCardMissing_t(const char* sourceFile, std::uint16_t line);
};

class DataCardUnknown_t : public Exception_t {
 public:
  DataCardUnknown_t(const char* sourceFile, std::uint16_t line, const std::array<std::uint8_t, 4>& identity);
  const std::array<std::uint8_t, 4>& GetIdentity() const { return m_identity; }

 private:
  // A copy of the four identity bytes, in Identity_t's order: maker, device, chip count, card
  // present.
  std::array<std::uint8_t, 4> m_identity;
};

// Common base of the table and page errors; a handler for it has to come after theirs, or it takes
// them first.
class CardCorrupted_t : public Exception_t {
 public:
  CardCorrupted_t(const char* sourceFile, std::uint16_t line);

 protected:
  // Lets a derived error supply its own message.
  CardCorrupted_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

class BbtCorrupted_t : public CardCorrupted_t {
 public:
  BbtCorrupted_t(const char* sourceFile, std::uint16_t line);
};

class PageCorrupted_t : public CardCorrupted_t {
 public:
  // Page_t::Validate reports the page it expected here.
  PageCorrupted_t(const char* sourceFile, std::uint16_t line, std::uint32_t page);
  std::uint32_t GetPage() const { return m_page; }

 private:
  std::uint32_t m_page;
};

}  // namespace usb
