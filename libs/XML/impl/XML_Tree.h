// A light element tree that documents are built in for writing, and its
// serialiser. Building the parser library's own tree node by node and
// serialising it costs several times more than the rest of writing a large
// document; this tree writes the same bytes directly. What it cannot write
// as the library would (unusual characters or names, an element without
// namespace under a default one) is handed to the library instead, so that
// output and errors stay the library's.
#pragma once

#include "GLO_Optional.h"
#include "GLO_NonCopyable.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/framework/XMLFormatter.hpp>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace xml::detail {

class TreeDocument_t;

// An element, or a text when IsText(). Names and text are UTF-8.
struct TreeNode_t {
  bool IsText() const { return ns == kText; }

  static constexpr int kText = -2;
  // A copy of an element of another document of the library's, which only
  // the library writes.
  static constexpr int kImported = -3;
  static constexpr int kNoNamespace = -1;

  TreeDocument_t* document = nullptr;
  // Index into the document's namespaces, kNoNamespace or kText.
  int ns = kNoNamespace;
  // The element's qualified name, or the text.
  std::string value;
  // In the order the library writes them: by name.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<TreeNode_t*> children;
  const xercesc::DOMElement* imported = nullptr;
};

class TreeDocument_t : public glo::NonCopyable_t {
 public:
  struct Namespace_t {
    glo::Optional_t<std::wstring> uri;
    glo::Optional_t<std::wstring> prefix;
    std::string uriText;     // UTF-8
    std::string prefixText;  // UTF-8, empty without prefix
  };

  // The root "prefix:rootName" in the namespace (none when absent).
  TreeDocument_t(const glo::Optional_t<std::wstring>& namespaceUri, const glo::Optional_t<std::wstring>& prefix,
                 const std::wstring& rootName);

  TreeNode_t* GetRoot() const { return m_root; }
  // An element without namespace, tagged "prefix:name".
  TreeNode_t* CreateElement(const glo::Optional_t<std::wstring>& prefix, const std::wstring& name);
  // An element in the namespace; without one, as CreateElement.
  TreeNode_t* CreateElementNS(const glo::Optional_t<std::wstring>& namespaceUri,
                              const glo::Optional_t<std::wstring>& prefix, const std::wstring& name);
  // An element with the namespace and prefix of another element.
  TreeNode_t* CreateSibling(const TreeNode_t* like, const std::wstring& name);
  void AppendText(TreeNode_t* parent, const std::wstring& text);
  // The element stays its owner's: it must outlive the writing.
  void AppendImported(TreeNode_t* parent, const xercesc::DOMElement* element);
  // An attribute of that name takes the new value.
  void SetAttribute(TreeNode_t* element, const std::wstring& name, const std::wstring& value);
  const Namespace_t* GetNamespace(const TreeNode_t* element) const;

  void SetUserData(const TreeNode_t* node, const std::wstring& key, void* data);
  void* GetUserData(const TreeNode_t* node, const std::wstring& key) const;

  // Writes the document as the library's serialiser set up by xml::Writer_t
  // would. False, with nothing written, when only the library can.
  bool Serialise(xercesc::XMLFormatTarget& target) const;
  // The same document in the library's tree; the caller releases it.
  xercesc::DOMDocument* ToLibraryDocument() const;

 private:
  TreeNode_t* NewNode(int ns, std::string value);
  int NamespaceIndex(const glo::Optional_t<std::wstring>& namespaceUri, const glo::Optional_t<std::wstring>& prefix);
  std::string Encode(const std::wstring& text, bool isName);

  std::deque<TreeNode_t> m_nodes;
  std::vector<Namespace_t> m_namespaces;
  std::vector<std::pair<std::pair<const TreeNode_t*, std::wstring>, void*>> m_userData;
  TreeNode_t* m_root = nullptr;
  // Set by whatever the serialiser leaves to the library.
  bool m_libraryOnly = false;
  bool m_hasNoNamespaceElement = false;
  bool m_hasDefaultNamespace = false;
};

// UTF-8 (extended to any 31-bit value) back to wide text.
std::wstring DecodeTreeText(const std::string& text);

}  // namespace xml::detail
