// The error table and the message format of the image library.
#include "IMG_Exception.h"

#include <cstdio>
#include <system_error>

namespace {

// Turns a numeric error code into text and, when a system error came with it, adds the operating
// system's own wording. The code is the index into this array, so the order of the entries is
// fixed: IMG_THROW(24) has to keep finding "Unexpected NULL pointer". A new text belongs at the
// end, together with a larger kCodeCount. The constructor, what and GetMessage share one lookup,
// Text.
const char* const kTexts[IMG_Exception::kCodeCount] = {
    "append_bytes call failed",
    "Assertion failed",
    "Block size power was outside range 0-15",
    "Directory extensions records were missing",
    "The disk image being opened did not have a valid header",
    "Number of directory blocks wasn't in range 1-240",
    "File had size of zero",
    "Attempt to read past end of file",
    "Error closing file",
    "Error opening file",
    "Error reading from file",
    "Error seeking in file",
    "Error getting file position",
    "Error writing to file",
    "Invalid block referenced in directory",
    "The max size passed in was out of range",
    "Max file size is not large enough to accomodate the new file",
    "make_img call failed",
    "No Error",
    "Not enough free directory entries for the new file",
    "No disk image file loaded",
    "No disk images to combine",
    "No files found matching that name",
    "Not enough free data blocks for the new file",
    "Unexpected NULL pointer",
    "Image file requires more directory blocks",
    "Operation Not Available in Read From Disk Mode",
    "Out of Memory",
    "update_chksum call failed",
    "A block was referenced that does not exist in the allocation table",
    "Unable to use the specified block, already in use",
    "Unable to free the specified block, not currently in use",
    "Invalid file object referenced",
    "Unable to determine the file size",
    "Unable to delete file",
    "Unable to rename file",
    "Attempt to load an image but image name was not specified",
    "An invalid image size was specified",
    "Found a duplicate file while attempting to save the image",
};

// Each byte becomes one wide character. The cast through unsigned char keeps a byte above 0x7F
// from widening as a negative number.
std::wstring Wide(const char* text) {
  std::wstring w;
  for (const char* p = text; *p; ++p) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return w;
}

}  // namespace

IMG_Exception::IMG_Exception(const char* sourceFile, std::uint16_t line, std::int32_t code, std::int32_t systemError)
    : glo::Exception_t(sourceFile, line, Wide(Text(code))), m_code(code), m_systemError(systemError) {}

// A code below 0 or from kCodeCount up gets entry 1 instead of a read outside the table.
const char* IMG_Exception::Text(std::int32_t code) {
  return code >= 0 && code < kCodeCount ? kTexts[code] : kTexts[1];
}

// Points into the static table, so nothing is allocated and the system error is left out;
// GetMessage adds that.
const char* IMG_Exception::what() const noexcept { return Text(m_code); }

std::string IMG_Exception::GetMessage() const {
  if (m_systemError == 0) return Text(m_code);
  const std::string system = std::system_category().message(m_systemError);
  const std::string text = Text(m_code);
  // The 40 spare bytes cover the fixed characters, a number of up to 11 characters and the closing
  // zero, 28 at most.
  std::string out(text.size() + system.size() + 40, '\0');
  const int n = std::snprintf(out.data(), out.size(), "%s\n\n[ErrCode: %d] - %s", text.c_str(),
                              static_cast<int>(m_systemError), system.c_str());
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}
