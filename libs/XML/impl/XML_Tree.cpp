// The light element tree and its serialiser.
#include "XML_Tree.h"

#include "GLO_Exception.h"
#include "XML_Library.h"
#include "XML_String.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMText.hpp>

#include <algorithm>

namespace xml::detail {

namespace {

// Two absent values match, but an absent one never matches an empty string. Get() is reached only
// once both are known to be set.
bool Same(const glo::Optional_t<std::wstring>& a, const glo::Optional_t<std::wstring>& b) {
  return a.IsSet() == b.IsSet() && (!a.IsSet() || a.Get() == b.Get());
}

// The characters the serialiser writes as they are: XML 1.0 characters
// without the C1 controls, whose handling is the library's to decide.
bool IsPlainChar(std::uint32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  // DEL (0x7F) is left to the library along with the C1 controls.
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

// A colon is refused here because IsPlainName handles it before calling. Digits, "-" and "." pass
// only after the first character of a part.
bool IsPlainNameChar(wchar_t c, bool first) {
  if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_') return true;
  if (first) return false;
  return (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
}

// A name of ASCII letters, digits, "_", "-" and ".", with at most one
// colon between two such parts.
bool IsPlainName(const std::wstring& name) {
  bool first = true;
  bool colon = false;
  for (const wchar_t c : name) {
    if (c == L':') {
      if (first || colon) return false;
      colon = true;
      // The part after the colon starts afresh, so it too needs a letter or "_" first: "a:b"
      // passes, while ":a", "a:1" and "a:b:c" fail.
      first = true;
      continue;
    }
    if (!IsPlainNameChar(c, first)) return false;
    first = false;
  }
  // Still true for an empty name or one that ends in its colon, such as "a:"; both are refused.
  return !first;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  // Up to six bytes, so that any value survives the way back.
  int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
  // Indexed by the sequence length. Entries 0 and 1 only fill the table, as one-byte values have
  // returned above.
  static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  char bytes[6];
  // Fills from the last byte back, six bits at a time, and leaves the top bits for the lead byte.
  // For 0xE9 the length is 2: bytes[1] becomes 0x80 | 0x29 = 0xA9, c drops to 3, and the lead is
  // 0xC0 | 3 = 0xC3.
  for (int i = length - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  bytes[0] = static_cast<char>(kLead[length] | c);
  out.append(bytes, static_cast<std::size_t>(length));
}

// Gathers the output in one string so that the target gets few large writes instead of one per
// piece. There is no flush on destruction: whoever writes must call Flush at the end or the tail
// is lost.
class Output_t {
 public:
  explicit Output_t(xercesc::XMLFormatTarget& target) : m_target(target) { m_buffer.reserve(kChunk + 4096); }
  Output_t(const Output_t&) = delete;
  Output_t& operator=(const Output_t&) = delete;

  // The Put overloads escape nothing. They are for markup and for names that IsPlainName has
  // accepted; content goes through PutText or PutAttribute.
  void Put(char c) { m_buffer += c; }
  void Put(const char* text) { m_buffer += text; }
  void Put(const std::string& text) { m_buffer += text; }
  void NewLine(int level) {
    m_buffer += '\n';
    m_buffer.append(static_cast<std::size_t>(level) * 2, ' ');
  }
  // Text content: "&", "<", ">" and CR as references.
  void PutText(const std::string& text) {
    // Going byte by byte is fine for UTF-8, since the bytes of a multi-byte character are all 0x80
    // or above and cannot equal an escaped one.
    for (const char c : text) {
      switch (c) {
        case '&': m_buffer += "&amp;"; break;
        case '<': m_buffer += "&lt;"; break;
        case '>': m_buffer += "&gt;"; break;
        // A bare CR would come back as LF, because XML parsers normalise line ends; the reference
        // keeps it.
        case '\r': m_buffer += "&#xD;"; break;
        default: m_buffer += c;
      }
    }
  }
  // Attribute values: "&", "<", '"', LF, CR and tab as references.
  void PutAttribute(const std::string& text) {
    for (const char c : text) {
      switch (c) {
        case '&': m_buffer += "&amp;"; break;
        case '<': m_buffer += "&lt;"; break;
        case '"': m_buffer += "&quot;"; break;
        // Written bare, LF and tab would be read back as spaces under XML's attribute value
        // normalisation.
        case '\n': m_buffer += "&#xA;"; break;
        case '\r': m_buffer += "&#xD;"; break;
        case '\t': m_buffer += "&#x9;"; break;
        default: m_buffer += c;
      }
    }
  }
  // Checked as each element ends, not on every Put, so the buffer can grow past kChunk by the size
  // of what one element writes between checks.
  void FlushIfFull() {
    if (m_buffer.size() >= kChunk) Flush();
  }
  void Flush() {
    if (m_buffer.empty()) return;
    m_target.writeChars(reinterpret_cast<const XMLByte*>(m_buffer.data()), m_buffer.size(), nullptr);
    m_buffer.clear();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  xercesc::XMLFormatTarget& m_target;
  std::string m_buffer;
};

// Walks the tree depth first and writes each element whole before its next sibling. m_declared is
// the stack of namespace declarations in force at the current element; its pointers hold because
// the document is const during the walk.
class Serialiser_t {
 public:
  Serialiser_t(const TreeDocument_t& document, Output_t& out) : m_document(document), m_out(out) {}

  void Element(const TreeNode_t& node, int level) {
    if (level == 1) m_out.Put('\n');  // the library's blank line before each child of the root
    m_out.NewLine(level);
    m_out.Put('<');
    m_out.Put(node.value);
    // Remembers the stack height, so that the resize at the end drops what this element declared
    // and its siblings do not take that prefix as known.
    const std::size_t declared = m_declared.size();
    DeclareNamespace(node);
    for (const auto& [name, value] : node.attributes) {
      m_out.Put(' ');
      m_out.Put(name);
      m_out.Put("=\"");
      m_out.PutAttribute(value);
      m_out.Put('"');
    }
    // Only an element with no child nodes is written as "<a/>"; one holding an empty text gets
    // "<a></a>".
    if (node.children.empty()) {
      m_out.Put("/>");
    } else {
      m_out.Put('>');
      bool hasElement = false;
      for (const TreeNode_t* child : node.children) {
        if (child->IsText()) {
          m_out.PutText(child->value);
        } else {
          hasElement = true;
          Element(*child, level + 1);
        }
      }
      // The end tag goes on its own line only after an element child. Text alone stays on one
      // line, as in "<a>x</a>", since added white space would become part of the content.
      if (hasElement) {
        if (level == 0) m_out.Put('\n');
        m_out.NewLine(level);
      }
      m_out.Put("</");
      m_out.Put(node.value);
      m_out.Put('>');
    }
    m_declared.resize(declared);
    m_out.FlushIfFull();
  }

 private:
  // A namespace element's prefix is declared on it unless an enclosing
  // element declared that prefix for the same namespace.
  void DeclareNamespace(const TreeNode_t& node) {
    const TreeDocument_t::Namespace_t* ns = m_document.GetNamespace(&node);
    if (ns == nullptr) return;
    // Searches from the innermost declaration outwards, and the first entry with this prefix
    // decides. If it names another namespace the search stops, because an outer match is hidden by
    // it and the prefix must be declared again.
    for (auto entry = m_declared.rbegin(); entry != m_declared.rend(); ++entry) {
      if ((*entry)->prefixText == ns->prefixText) {
        if ((*entry)->uriText == ns->uriText) return;
        break;
      }
    }
    m_declared.push_back(ns);
    m_out.Put(" xmlns");
    if (!ns->prefixText.empty()) {
      m_out.Put(':');
      m_out.Put(ns->prefixText);
    }
    m_out.Put("=\"");
    m_out.PutAttribute(ns->uriText);
    m_out.Put('"');
  }

  const TreeDocument_t& m_document;
  Output_t& m_out;
  std::vector<const TreeDocument_t::Namespace_t*> m_declared;
};

// Copies the attributes and children of a node into a library element that already exists,
// recursing for child elements. Tree text is UTF-8, so each string is decoded to wide text and
// then converted to the library's UTF-16.
void AddToLibrary(xercesc::DOMDocument* document, xercesc::DOMElement* element, const TreeNode_t& node) {
  for (const auto& [name, value] : node.attributes) {
    element->setAttribute(ToXmlString(DecodeTreeText(name)).c_str(), ToXmlString(DecodeTreeText(value)).c_str());
  }
  for (const TreeNode_t* child : node.children) {
    if (child->IsText()) {
      element->appendChild(document->createTextNode(ToXmlString(DecodeTreeText(child->value)).c_str()));
      continue;
    }
    if (child->ns == TreeNode_t::kImported) {
      // A DOM node belongs to its own document, so a deep copy is made for this one and the source
      // element is left as it was.
      element->appendChild(document->importNode(child->imported, true));
      continue;
    }
    const TreeDocument_t::Namespace_t* ns = node.document->GetNamespace(child);
    const XmlString_t name = ToXmlString(DecodeTreeText(child->value));
    xercesc::DOMElement* created =
        ns == nullptr ? document->createElement(name.c_str())
                      : document->createElementNS(ToXmlString(ns->uri.Get()).c_str(), name.c_str());
    AddToLibrary(document, created, *child);
    element->appendChild(created);
  }
}

}  // namespace

// Reverses AppendUtf8. For the bytes C3 A9 the lead gives length 2 and mask 0x1F, so c starts at
// 3, and (3 << 6) | 0x29 gives 0xE9.
std::wstring DecodeTreeText(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
    static const unsigned char kMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    std::uint32_t c = lead & kMask[length];
    // The second bound keeps a sequence cut short at the end of the text from being read past its
    // last byte.
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

TreeDocument_t::TreeDocument_t(const glo::Optional_t<std::wstring>& namespaceUri,
                               const glo::Optional_t<std::wstring>& prefix, const std::wstring& rootName) {
  // The library makes the root in the namespace even when there is none; a
  // prefix without namespace is its error to report.
  if (!namespaceUri.IsSet() && prefix.IsSet()) m_libraryOnly = true;
  m_root = NewNode(namespaceUri.IsSet() ? NamespaceIndex(namespaceUri, prefix) : TreeNode_t::kNoNamespace,
                   Encode(QualifiedName(prefix, rootName), true));
  if (!namespaceUri.IsSet()) m_hasNoNamespaceElement = true;
}

// Nodes live in a deque because growing it at the end leaves earlier nodes in place; m_root and
// the child lists hold plain pointers to them. A new node has no parent until it is put in a child
// list, and is freed only with the document.
TreeNode_t* TreeDocument_t::NewNode(int ns, std::string value) {
  TreeNode_t& node = m_nodes.emplace_back();
  node.document = this;
  node.ns = ns;
  node.value = std::move(value);
  return &node;
}

// Besides converting, this settles who writes the document: one unusual name or character sets
// m_libraryOnly, and nothing clears it again.
std::string TreeDocument_t::Encode(const std::wstring& text, bool isName) {
  if (isName && !IsPlainName(text)) m_libraryOnly = true;
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    // A name that is no XML name is the library's to refuse; a character
    // of a text that XML cannot hold is written as U+FFFD.
    if (!isName && !IsXmlCharacter(static_cast<std::uint32_t>(c))) c = L'\xFFFD';
    const auto code = static_cast<std::uint32_t>(c) & 0x7FFFFFFF;
    // Tests c after the replacement. U+FFFD counts as plain, so a text with 0x01 in it can still
    // be written here, whereas 0x85 is kept and sends the document to the library.
    if (!IsPlainChar(static_cast<std::uint32_t>(c))) m_libraryOnly = true;
    AppendUtf8(out, code);
  }
  return out;
}

// Returns the index of the uri and prefix pair, adding it when new; one uri under two prefixes
// takes two entries. Entries are never removed or reordered, so nodes can store the index. The uri
// must be set, which both callers check first.
int TreeDocument_t::NamespaceIndex(const glo::Optional_t<std::wstring>& namespaceUri,
                                   const glo::Optional_t<std::wstring>& prefix) {
  for (std::size_t i = 0; i < m_namespaces.size(); ++i) {
    const Namespace_t& ns = m_namespaces[i];
    if (Same(ns.uri, namespaceUri) && Same(ns.prefix, prefix)) return static_cast<int>(i);
  }
  Namespace_t ns;
  ns.uri = namespaceUri;
  ns.prefix = prefix;
  ns.uriText = Encode(namespaceUri.Get(), false);
  if (prefix.IsSet()) {
    ns.prefixText = Encode(prefix.Get(), true);
    // Empty or reserved prefixes are the library's to handle.
    if (prefix.Get().empty() || prefix.Get() == L"xml" || prefix.Get() == L"xmlns") m_libraryOnly = true;
  } else {
    m_hasDefaultNamespace = true;
  }
  if (namespaceUri.Get().empty()) m_libraryOnly = true;
  m_namespaces.push_back(std::move(ns));
  return static_cast<int>(m_namespaces.size() - 1);
}

TreeNode_t* TreeDocument_t::CreateElement(const glo::Optional_t<std::wstring>& prefix, const std::wstring& name) {
  // Set on creation, whether or not the element is ever appended.
  m_hasNoNamespaceElement = true;
  return NewNode(TreeNode_t::kNoNamespace, Encode(QualifiedName(prefix, name), true));
}

TreeNode_t* TreeDocument_t::CreateElementNS(const glo::Optional_t<std::wstring>& namespaceUri,
                                            const glo::Optional_t<std::wstring>& prefix, const std::wstring& name) {
  if (!namespaceUri.IsSet()) return CreateElement(prefix, name);
  return NewNode(NamespaceIndex(namespaceUri, prefix), Encode(QualifiedName(prefix, name), true));
}

TreeNode_t* TreeDocument_t::CreateSibling(const TreeNode_t* like, const std::wstring& name) {
  glo::Assert(like != nullptr && !like->IsText(), GLO_HERE);
  if (like->ns == TreeNode_t::kNoNamespace) {
    // As the library reports it: a no-namespace element has no prefix.
    return CreateElement(glo::Optional_t<std::wstring>(), name);
  }
  // The reference stays valid below because Encode adds no namespace. The prefix was encoded when
  // its entry was made, so only the name needs it now.
  const Namespace_t& ns = m_namespaces[static_cast<std::size_t>(like->ns)];
  std::string qualified;
  if (ns.prefix.IsSet()) qualified = ns.prefixText + ':';
  qualified += Encode(name, true);
  return NewNode(like->ns, std::move(qualified));
}

void TreeDocument_t::AppendText(TreeNode_t* parent, const std::wstring& text) {
  glo::Assert(parent != nullptr && !parent->IsText(), GLO_HERE);
  parent->children.push_back(NewNode(TreeNode_t::kText, Encode(text, false)));
}

void TreeDocument_t::AppendImported(TreeNode_t* parent, const xercesc::DOMElement* element) {
  glo::Assert(parent != nullptr && !parent->IsText() && element != nullptr, GLO_HERE);
  // The node holds just the pointer and an empty value, which the serialiser could not write;
  // setting m_libraryOnly below keeps Serialise from reaching it.
  TreeNode_t* node = NewNode(TreeNode_t::kImported, std::string());
  node->imported = element;
  parent->children.push_back(node);
  m_libraryOnly = true;
}

void TreeDocument_t::SetAttribute(TreeNode_t* element, const std::wstring& name, const std::wstring& value) {
  glo::Assert(element != nullptr && !element->IsText(), GLO_HERE);
  std::string key = Encode(name, true);
  std::string text = Encode(value, false);
  // The library keeps attributes ordered by name; plain names are ASCII, so
  // byte order is its order.
  auto& attributes = element->attributes;
  // Finds the first name not less than key, which is either the attribute to overwrite or the
  // place to insert: "b" goes between "a" and "c".
  const auto at = std::lower_bound(attributes.begin(), attributes.end(), key,
                                   [](const auto& attribute, const std::string& k) { return attribute.first < k; });
  if (at != attributes.end() && at->first == key) {
    at->second = std::move(text);
    return;
  }
  attributes.emplace(at, std::move(key), std::move(text));
}

// Gives null for the negative markers, that is for texts, imported elements and elements without
// namespace. The pointer is into a vector, so do not keep it across a call that may add a
// namespace.
const TreeDocument_t::Namespace_t* TreeDocument_t::GetNamespace(const TreeNode_t* element) const {
  if (element->ns < 0) return nullptr;
  return &m_namespaces[static_cast<std::size_t>(element->ns)];
}

// A linear search by node and key; a second call for the same pair replaces the pointer. The data
// is neither owned nor freed here.
void TreeDocument_t::SetUserData(const TreeNode_t* node, const std::wstring& key, void* data) {
  for (auto& entry : m_userData) {
    if (entry.first.first == node && entry.first.second == key) {
      entry.second = data;
      return;
    }
  }
  m_userData.push_back({{node, key}, data});
}

void* TreeDocument_t::GetUserData(const TreeNode_t* node, const std::wstring& key) const {
  for (const auto& entry : m_userData) {
    if (entry.first.first == node && entry.first.second == key) return entry.second;
  }
  // A key that was never set looks the same as one set to null.
  return nullptr;
}

bool TreeDocument_t::Serialise(xercesc::XMLFormatTarget& target) const {
  // A no-namespace element under a default namespace gets the library's
  // own treatment.
  if (m_libraryOnly || (m_hasNoNamespaceElement && m_hasDefaultNamespace)) return false;
  Output_t out(target);
  out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>");
  Serialiser_t serialiser(*this, out);
  serialiser.Element(*m_root, 0);
  out.Put('\n');
  // Sends what is left below the chunk size; a small document reaches the target only here.
  out.Flush();
  return true;
}

xercesc::DOMDocument* TreeDocument_t::ToLibraryDocument() const {
  xercesc::DOMImplementation* implementation = xercesc::DOMImplementation::getImplementation();
  glo::Assert(implementation != nullptr, GLO_HERE);
  // Null for a root without namespace, in which case createDocument below gets a null uri, not an
  // empty one.
  const Namespace_t* ns = GetNamespace(m_root);
  const XmlString_t uri = ns != nullptr ? ToXmlString(ns->uri.Get()) : XmlString_t();
  const XmlString_t name = ToXmlString(DecodeTreeText(m_root->value));
  xercesc::DOMDocument* document = CallLibrary(
      [&] { return implementation->createDocument(ns != nullptr ? uri.c_str() : nullptr, name.c_str(), nullptr); });
  // The new document is owned here until it is returned, so a failure while filling it must
  // release it before the exception goes on. createDocument has already made the root, which is
  // why filling starts from getDocumentElement().
  try {
    CallLibrary([&] { AddToLibrary(document, document->getDocumentElement(), *m_root); });
  } catch (...) {
    document->release();
    throw;
  }
  return document;
}

}  // namespace xml::detail
