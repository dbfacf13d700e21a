/*
 * Builds the messages of the module's errors: the constructors hand their text down to
 * Exception_t, which passes it with the source position to glo::CommunicationsError_t, while the
 * unknown-card and page errors also keep the identity bytes or the page number they report.
 */
#include "USB_Exception.h"

#include <sstream>

namespace usb {

namespace {

// No leading zeros are added, so an identity byte of 0x01 reads "1"; taking an unsigned keeps a
// byte from being printed as a character.
std::wstring Hex(unsigned value) {
  std::wostringstream out;
  out << std::hex << std::uppercase << value;
  return out.str();
}

}  // namespace

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : glo::CommunicationsError_t(sourceFile, line, message) {}

DataCardMissing_t::DataCardMissing_t(const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, L"Data card is missing") {}

DataCardUnknown_t::DataCardUnknown_t(const char* sourceFile, std::uint16_t line,
                                     const std::array<std::uint8_t, 4>& identity)
    : Exception_t(sourceFile, line,
                  L"Unknown data card (Mfr=0x" + Hex(identity[0]) + L" Dev=0x" + Hex(identity[1]) + L")"),
      m_identity(identity) {}

CardCorrupted_t::CardCorrupted_t(const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, L"Data card is corrupted") {}

CardCorrupted_t::CardCorrupted_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : Exception_t(sourceFile, line, message) {}

BbtCorrupted_t::BbtCorrupted_t(const char* sourceFile, std::uint16_t line)
    : CardCorrupted_t(sourceFile, line, L"BBT is corrupted") {}

PageCorrupted_t::PageCorrupted_t(const char* sourceFile, std::uint16_t line, std::uint32_t page)
    : CardCorrupted_t(sourceFile, line, L"Data card is corrupted at page 0x" + Hex(page)), m_page(page) {}

}  // namespace usb
