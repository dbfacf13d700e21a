// Whether a file is XML at all.
#include "XML_Document.h"

#include "XML_Exception.h"
#include "XML_IStream.h"

namespace xml {

bool IsXmlFile(const std::wstring& path) {
  try {
    const IFileStream_t stream(path, SchemaMap_t());
    Document_t document;
    glo::Optional_t<int> codePage;
    document.SetRoot(stream.Read(codePage));
    document.SetCodePage(codePage);
    return true;
  } catch (const Exception_t&) {
    return false;
  }
}

}  // namespace xml
