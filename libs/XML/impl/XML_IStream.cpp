// Input streams over files, memory and resources, the parse into binding
// objects and the factory lookup for global elements.
#include "XML_IStream.h"

#include "GLO_Exception.h"
#include "WIN_Error.h"
#include "WIN_InputFile.h"
#include "WIN_Path.h"
#include "XML_Library.h"
#include "XML_Reader.h"
#include "XML_Refusals.h"
#include "XML_Resource.h"
#include "XML_String.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace xml {

namespace {

// The bytes of a file opened as outside input, from its start. Every stream
// of a document reads the one open file, each from its own place in it, so
// that a read that starts over reads what the first one read, whatever was
// saved under the file's name meanwhile.
class InputFileStream_t : public xercesc::BinInputStream {
 public:
  explicit InputFileStream_t(std::shared_ptr<const win::InputHandle_t> file) : m_file(std::move(file)) {}
  XMLFilePos curPos() const override { return m_position; }
  // A read error, like the limit, ends the bytes: the parser then finds
  // the document cut short.
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(maxToRead, kDocumentLimit - m_position));
    try {
      const std::size_t n = m_file->ReadAt(toFill, count, m_position);
      m_position += n;
      return n;
    } catch (const win::FileError_t&) {
      return 0;
    }
  }
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  std::shared_ptr<const win::InputHandle_t> m_file;
  std::uint64_t m_position = 0;
};

}  // namespace

// A file opened by its bytes on the file system (UTF-8), so that the
// parser's own file-name transcoding never depends on the process locale;
// opened once, when it is first read, or given open. The system id, which
// error reports show, is the absolute path.
class FileInputSource_t : public xercesc::InputSource {
 public:
  explicit FileInputSource_t(const std::wstring& path) : m_widePath(path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(win::FileSystemPath(path)), error);
    const std::wstring shown = error ? path : win::FromFileSystemPath(absolute.string());
    setSystemId(ToXmlString(shown).c_str());
  }
  explicit FileInputSource_t(std::shared_ptr<const win::InputHandle_t> file) : FileInputSource_t(file->GetPath()) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_opened = true;
    m_file = std::move(file);
  }

  // Anything but a regular file (a folder, pipe or device) is reported by
  // the parser as a file it cannot open, every time it is asked.
  xercesc::BinInputStream* makeStream() const override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened) {
      m_opened = true;
      try {
        m_file = std::make_shared<const win::InputHandle_t>(m_widePath, kDocumentLimit);
      } catch (const win::FileError_t&) {
      }
    }
    return m_file != nullptr ? new InputFileStream_t(m_file) : nullptr;
  }

  // Whether the open file was written since it was opened.
  bool HasChanged() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr && m_file->HasChanged();
  }

 private:
  std::wstring m_widePath;
  mutable std::mutex m_mutex;
  mutable bool m_opened = false;
  mutable std::shared_ptr<const win::InputHandle_t> m_file;
};

namespace {

// Whether the parser's text and a wide string hold the same characters.
bool SameText(std::u16string_view text, const std::wstring& wide) {
  std::size_t at = 0;
  for (const wchar_t c : wide) {
    const auto code = static_cast<char32_t>(c);
    if (code < 0x10000) {
      if (at >= text.size() || text[at++] != static_cast<char16_t>(code)) return false;
    } else {
      const char32_t above = code - 0x10000;
      if (at + 1 >= text.size() || text[at++] != static_cast<char16_t>(0xD800 + (above >> 10)) ||
          text[at++] != static_cast<char16_t>(0xDC00 + (above & 0x3FF))) {
        return false;
      }
    }
  }
  return at == text.size();
}

}  // namespace

IStream_t::IStream_t(const SchemaMap_t& schemas, Origin_t origin) : m_schemas(schemas), m_origin(origin) {}

void IStream_t::AddSchemas(const SchemaMap_t& schemas) { m_schemas.insert(schemas.begin(), schemas.end()); }

WildcardPtr_t IStream_t::Read(glo::Optional_t<int>& codePage) const {
  // The tree is let go before a refusal is made.
  return detail::RefuseOutOfMemory(GetInputSource().getSystemId(), [&] {
    const Reader_t reader(GetInputSource(), m_schemas, m_origin);
    codePage = reader.GetCodePage();
    return CreateWildcard(reader.GetRootElement().GetDomElement());
  });
}

void IStream_t::ReadRecords(RecordHandler_t& handler, glo::Optional_t<int>& codePage) const {
  detail::RefuseOutOfMemory(GetInputSource().getSystemId(), [&] { StreamRecords(handler, codePage); });
}

WildcardPtr_t IStream_t::CreateWildcard(const xercesc::DOMElement* element) const {
  if (m_schemas.empty()) return WildcardPtr_t(new UnknownWildcard_t(element));
  glo::Assert(element != nullptr, GLO_HERE);
  const auto schema = m_schemas.find(ToWString(element->getNamespaceURI()));
  if (schema != m_schemas.end() && element->getLocalName() != nullptr) {
    const FactoryMap_t& factories = schema->second.GetFactories();
    const auto factory = factories.find(ToWString(element->getLocalName()));
    if (factory != factories.end() && factory->second) {
      return WildcardPtr_t(factory->second->Create(element, *this));
    }
  }
  return WildcardPtr_t(new UnknownWildcard_t(element));
}

WildcardPtr_t IStream_t::CreateWildcard(const SaxElement_t* element) const {
  if (m_schemas.empty()) return WildcardPtr_t(new UnknownWildcard_t(element));
  glo::Assert(element != nullptr, GLO_HERE);
  // The element keeps its namespace's wide text; the local name is compared
  // in place: this runs for every extension element of a long stream.
  const OptXercesString_t& namespaceUri = element->GetNamespaceUriText();
  const auto schema = m_schemas.find(namespaceUri.IsSet() ? namespaceUri.Get() : std::wstring());
  if (schema != m_schemas.end()) {
    const std::u16string_view name = element->GetLocalNameView();
    for (const auto& [localName, factory] : schema->second.GetFactories()) {
      if (factory && SameText(name, localName)) return WildcardPtr_t(factory->Create(element, *this));
    }
  }
  return WildcardPtr_t(new UnknownWildcard_t(element));
}

IFileStream_t::IFileStream_t(const std::wstring& path, const SchemaMap_t& schemas) : IStream_t(schemas) {
  m_input.Reset(detail::CallLibrary([&] {
    auto* source = new FileInputSource_t(path);
    m_source = source;
    return new xercesc::Wrapper4InputSource(source);
  }));
}

IFileStream_t::IFileStream_t(std::shared_ptr<const win::InputHandle_t> file, const SchemaMap_t& schemas)
    : IStream_t(schemas) {
  m_input.Reset(detail::CallLibrary([&] {
    auto* source = new FileInputSource_t(std::move(file));
    m_source = source;
    return new xercesc::Wrapper4InputSource(source);
  }));
}

bool IFileStream_t::HasChanged() const { return m_source->HasChanged(); }

IStringStream_t::IStringStream_t(const std::string& bytes, const SchemaMap_t& schemas, Origin_t origin)
    : IStream_t(schemas, origin), m_bytes(bytes) {
  m_input.Reset(detail::CallLibrary([&] {
    auto* source = new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte*>(m_bytes.data()), m_bytes.size(),
                                                  "String Stream", false);
    // The bytes are read where they are, not copied again for every read:
    // they live as long as the stream.
    source->setCopyBufToStream(false);
    return new xercesc::Wrapper4InputSource(source);
  }));
}

IResourceStream_t::IResourceStream_t(std::int32_t resourceId, const std::wstring& resourceType)
    : IStringStream_t(ReadCustomResource(resourceId, resourceType), SchemaMap_t()) {}

}  // namespace xml
