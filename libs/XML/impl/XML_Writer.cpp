// Set-up of the DOM serialiser and the serialisation of one document.
#include "XML_Writer.h"

#include "GLO_Exception.h"
#include "XML_Exception.h"
#include "XML_Library.h"
#include "XML_Tree.h"

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace xml {

namespace {

xercesc::DOMImplementationLS* LoadSaveImplementation() {
  return static_cast<xercesc::DOMImplementationLS*>(xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS"));
}

}  // namespace

Writer_t::Writer_t() {
  xercesc::DOMImplementationLS* implementation = LoadSaveImplementation();
  if (implementation == nullptr) throw Exception_t(GLO_HERE, L"Dom LS API not supported");
  m_writer = detail::CallLibrary(
      [&] { return implementation->createLSSerializer(xercesc::XMLPlatformUtils::fgMemoryManager); });
  glo::Assert(m_writer != nullptr, GLO_HERE);
  try {
    detail::CallLibrary([&] {
      xercesc::DOMConfiguration* config = m_writer->getDomConfig();
      // The serialiser is given the address of the member handler, so the handler has to live as
      // long as m_writer is in use.
      config->setParameter(xercesc::XMLUni::fgDOMErrorHandler, static_cast<xercesc::DOMErrorHandler*>(&m_errorHandler));
      const struct {
        const XMLCh* name;
        bool value;
      } features[] = {
          {xercesc::XMLUni::fgDOMWRTSplitCdataSections, false},
          // Attributes are written whether or not they carry their default.
          {xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, false},
          {xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true},
          {xercesc::XMLUni::fgDOMWRTBOM, false},
      };
      for (const auto& feature : features) {
        // A feature that the library can't set to this value is passed over, and the serialiser
        // keeps its own default for it.
        if (config->canSetParameter(feature.name, feature.value)) config->setParameter(feature.name, feature.value);
      }
    });
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so the serialiser has to
    // be released here.
    m_writer->release();
    m_writer = nullptr;
    throw;
  }
}

Writer_t::~Writer_t() {
  try {
    if (m_writer != nullptr) m_writer->release();
  } catch (...) {
    // Destructors never throw.
  }
}

// Tries the document's own tree first. If Serialise returns false, the tree is turned into a
// library document and Write calls itself with that, to go through the serialiser below. Both
// passes use the same stream, so a Serialise that returns false must have left nothing in it.
bool Writer_t::Write(OStream_t& stream, const DomDocument_t& document) {
  if (const detail::TreeDocument_t* tree = document.GetTreeDocument()) {
    if (detail::CallLibrary([&] { return tree->Serialise(stream.GetFormatTarget()); })) {
      detail::CallLibrary([&] { stream.GetFormatTarget().flush(); });
      return true;
    }
    // What only the library writes as it does: through its own tree.
    const DomDocument_t copy(tree->ToLibraryDocument());
    // Declared after the copy, so it runs before the copy is destroyed, also when Write throws. A
    // Xerces document is freed by release, not by delete.
    struct Release_t {
      xercesc::DOMDocument* document;
      ~Release_t() { document->release(); }
    } release{copy.GetDomDocument()};
    return Write(stream, copy);
  }
  xercesc::DOMLSOutput* output = detail::CallLibrary([] { return LoadSaveImplementation()->createLSOutput(); });
  glo::Assert(output != nullptr, GLO_HERE);
  // Ends the output object on the normal return and on a throw from the calls below.
  struct Release_t {
    xercesc::DOMLSOutput* output;
    ~Release_t() { output->release(); }
  } release{output};
  output->setByteStream(&stream.GetFormatTarget());
  // The encoding is a property of the output in this version of the library.
  output->setEncoding(u"UTF-8");
  const bool written =
      detail::CallLibrary(m_errorHandler, [&] { return m_writer->write(document.GetDomDocument(), output); });
  // An error may reach the handler without an exception from the library, so it is turned into one
  // here, before the flush and the return.
  m_errorHandler.ThrowIfFailed();
  detail::CallLibrary([&] { stream.GetFormatTarget().flush(); });
  return written;
}

}  // namespace xml
