// Output streams into memory and into files.
#include "XML_OStream.h"

#include "GLO_Exception.h"
#include "WIN_Path.h"
#include "XML_Library.h"
#include "XML_String.h"

#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/IOException.hpp>
#include <xercesc/util/XMLExceptMsgs.hpp>

#include <cstdio>

namespace xml {

namespace {

// A file written through stdio. A failed write is remembered and reported by
// the next flush, which the writer calls after each document: the library's
// own file target only finds out when it closes the file, and then drops the
// error.
class FileFormatTarget_t : public xercesc::XMLFormatTarget {
 public:
  explicit FileFormatTarget_t(const std::wstring& path) : m_path(ToXmlString(path)) {
    m_file = std::fopen(win::FileSystemPath(path).c_str(), "wb");
    if (m_file == nullptr) Fail(xercesc::XMLExcepts::File_CouldNotOpenFile);
  }
  FileFormatTarget_t(const FileFormatTarget_t&) = delete;
  FileFormatTarget_t& operator=(const FileFormatTarget_t&) = delete;
  ~FileFormatTarget_t() override {
    if (m_file != nullptr) std::fclose(m_file);
  }

  void writeChars(const XMLByte* const bytes, const XMLSize_t count, xercesc::XMLFormatter* const) override {
    if (m_failed || count == 0) return;
    if (std::fwrite(bytes, 1, count, m_file) != count) m_failed = true;
  }

  void flush() override {
    if (std::fflush(m_file) != 0) m_failed = true;
    if (m_failed) Fail(xercesc::XMLExcepts::File_CouldNotWriteToFile);
  }

 private:
  [[noreturn]] void Fail(xercesc::XMLExcepts::Codes code) const {
    throw xercesc::IOException(__FILE__, __LINE__, code, m_path.c_str());
  }

  XmlString_t m_path;
  std::FILE* m_file = nullptr;
  bool m_failed = false;
};

}  // namespace

OStringStream_t::OStringStream_t() {
  m_target.Reset(detail::CallLibrary([] { return new xercesc::MemBufFormatTarget(1023); }));
}

xercesc::XMLFormatTarget& OStringStream_t::GetFormatTarget() const {
  glo::Assert(m_target.Get() != nullptr, GLO_HERE);
  return *m_target;
}

std::string OStringStream_t::GetString() const {
  const auto& target = static_cast<const xercesc::MemBufFormatTarget&>(GetFormatTarget());
  return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

OFileStream_t::OFileStream_t(const std::wstring& path) {
  m_target.Reset(detail::CallLibrary([&] { return new FileFormatTarget_t(path); }));
}

xercesc::XMLFormatTarget& OFileStream_t::GetFormatTarget() const {
  glo::Assert(m_target.Get() != nullptr, GLO_HERE);
  return *m_target;
}

}  // namespace xml
