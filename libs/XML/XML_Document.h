// A parsed document as its users hold it, and the check whether a file is XML.
#pragma once

#include "GLO_Optional.h"
#include "XML_Wildcard.h"

#include <string>

namespace xml {

class IStream_t;

class Document_t {
 public:
  Document_t() = default;
  Document_t(const WildcardPtr_t& root, const glo::Optional_t<int>& codePage) : m_root(root), m_codePage(codePage) {}

  const WildcardPtr_t& GetRoot() const { return m_root; }
  void SetRoot(const WildcardPtr_t& root) { m_root = root; }
  // The Windows code page of the declared encoding, when known.
  const glo::Optional_t<int>& GetCodePage() const { return m_codePage; }
  void SetCodePage(const glo::Optional_t<int>& codePage) { m_codePage = codePage; }

 private:
  WildcardPtr_t m_root;
  glo::Optional_t<int> m_codePage;
};

// True when the file parses as XML with no schemas registered, or as far as
// that parse reads a document it refuses for its shape (XML_Bounds.h); false
// when the parse finds no XML. Other errors pass through.
bool IsXmlFile(const std::wstring& path);
// The same for a stream's document without its schemas: for a file, the
// one a read of the stream read before (never the path again).
bool IsXmlFile(const IStream_t& stream);

}  // namespace xml
