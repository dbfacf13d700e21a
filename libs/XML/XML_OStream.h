// Output streams into which documents are serialised: memory or a file.
#pragma once

#include "GLO_AutoPtr.h"
#include "GLO_NonCopyable.h"
#include "XML_XercesGuard.h"

#include <xercesc/framework/XMLFormatter.hpp>

#include <string>

namespace xml {

class OStream_t : public glo::NonCopyable_t {
 public:
  virtual ~OStream_t() = default;
  virtual xercesc::XMLFormatTarget& GetFormatTarget() const = 0;

 protected:
  OStream_t() = default;

  XercesGuard_t m_guard;
  glo::AutoPtr_t<xercesc::XMLFormatTarget> m_target;
};

class OStringStream_t : public OStream_t {
 public:
  OStringStream_t();
  xercesc::XMLFormatTarget& GetFormatTarget() const override;
  // The bytes written so far: the UTF-8 document text.
  std::string GetString() const;
};

// Creates or truncates the file. A failure to create it, or to write or
// flush what a serialisation produced, throws xml::Exception_t.
class OFileStream_t : public OStream_t {
 public:
  explicit OFileStream_t(const std::wstring& path);
  xercesc::XMLFormatTarget& GetFormatTarget() const override;
};

}  // namespace xml
