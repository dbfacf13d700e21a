// The streamed parse: a SAX parser with the cached grammars, run one token at
// a time so that the records it gathers are handed on between library calls,
// never from inside the library. The parser runs on threads of its own: a
// large document whose records repeat is cut into pieces checked side by
// side, and anything unusual about it goes the one-parser way, whose results
// and errors are the reference.
#include "GLO_Exception.h"
#include "THR_Thread.h"
#include "XML_BoundedInput.h"
#include "XML_DomDocument.h"
#include "XML_GrammarCache.h"
#include "XML_IStream.h"
#include "XML_Library.h"
#include "XML_LSParser.h"
#include "XML_Refusals.h"
#include "XML_SaxErrors.h"
#include "XML_StreamReader.h"
#include "XML_String.h"

#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

namespace xml {

namespace {

// The size a large document is cut into pieces at, on three cores and more.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The bytes every parse of a streamed read was handed (detail::GetParsedBytes).
std::atomic<std::uint64_t> g_parsedBytes{0};

// Where a parse puts what it reads. The parse takes a tree before each
// record, fills it and hands it over; false or null from the sink means the
// reader has stopped listening, and the parse ends. A record the handler
// does not want holds only its top element and comes back unfilled.
class RecordSink_t {
 public:
  virtual ~RecordSink_t() = default;
  virtual SaxTree_t& GetRootTree() = 0;
  virtual SaxTree_t* TakeFreeTree() = 0;
  virtual void AddRoot() = 0;
  virtual bool Wants(const SaxElement_t& record) const = 0;
  // RecordHandler_t::IsPart with the sink's root.
  virtual bool IsPart(std::span<const SaxElement_t* const> open, const SaxElement_t& element) const = 0;
  virtual bool AddRecord(SaxTree_t* tree) = 0;
  // A part of the record being read, before the record.
  virtual bool AddPart(SaxTree_t* tree) = 0;
  virtual void SkipRecord(SaxTree_t* tree) = 0;
  // A tree taken and never handed on, at the end of the parse.
  virtual void ReturnTree(SaxTree_t* tree) = 0;
  // The most elements and attributes the next record or part gathered may
  // hold; past them the parse ends refused (a piece's, to be read on by one
  // parser).
  virtual std::size_t GetRecordRoom() const = 0;
  // The code page of the declared encoding, and whether the parser decodes
  // the document as UTF-8.
  virtual void SetEncoding(const glo::Optional_t<int>& codePage, bool utf8) = 0;
  // Last call of every parse that was not stopped.
  virtual void End(std::exception_ptr failure) = 0;
};

// Carries the records of one parse to the caller's thread. Records go over
// in batches, and their trees come back to be filled again, so a long stream
// allocates next to nothing after the first batches and the two threads
// meet only once per batch. Where one side is faster it sleeps and is woken
// once per batch, so batches of small records are long (batches of 16
// waypoints had the threads wake each other thousands of times a read); a
// batch also ends at a number of elements, and the parse waits while two
// batches wait for the caller, so that large records (tracks) are never held
// by the hundred. Nor two at once: while the batches handed over hold more
// than kHeldElements, the parse waits for them to come back before it
// gathers more, so that no more than one record near kMaxRecordNodes
// exists at a time; the same for the characters the records hold, past
// kMaxRecordCharacters. Parts go over as records do, in order.
class RecordPipe_t : public RecordSink_t {
 public:
  static constexpr std::size_t kBatch = 256;
  static constexpr std::size_t kBatchElements = 8192;
  static constexpr std::size_t kReadyBatches = 2;
  static constexpr std::size_t kHeldElements = 4 * kBatchElements;
  static constexpr std::size_t kBatchCharacters = kMaxRecordCharacters / 4;
  static constexpr std::size_t kHeldCharacters = kMaxRecordCharacters;

  struct Entry_t {
    SaxTree_t* tree;
    bool part;
  };
  // The root (once, before any record), records and parts in order, and at
  // last the end, with the failure that ended it when there was one.
  struct Batch_t {
    bool root = false;
    std::vector<Entry_t> records;
    std::size_t elements = 0;  // of the records
    std::size_t characters = 0;
    bool end = false;
    std::exception_ptr failure;
  };

  explicit RecordPipe_t(const RecordHandler_t& handler) : m_handler(handler) {}

  SaxTree_t& GetRootTree() override { return m_root; }
  SaxTree_t* TakeFreeTree() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_free.empty() && m_trees.size() < kMaxTrees) {
      m_trees.push_back(std::make_unique<SaxTree_t>());
      m_free.push_back(m_trees.back().get());
    }
    if (m_free.empty()) {
      // Everything is out with the caller: what is gathered goes first.
      PutLocked();
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return m_stopped || !m_free.empty(); });
    }
    if (m_stopped) return nullptr;
    SaxTree_t* tree = m_free.back();
    m_free.pop_back();
    return tree;
  }
  void AddRoot() override { m_gathering.root = true; }
  bool Wants(const SaxElement_t& record) const override { return m_handler.Wants(m_root.GetTop(), record); }
  bool IsPart(std::span<const SaxElement_t* const> open, const SaxElement_t& element) const override {
    return m_handler.IsPart(m_root.GetTop(), open, element);
  }
  void SkipRecord(SaxTree_t* tree) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(tree);
  }
  void ReturnTree(SaxTree_t* tree) override {
    tree->Shrink();
    SkipRecord(tree);
  }
  std::size_t GetRecordRoom() const override { return kMaxRecordNodes; }
  bool AddRecord(SaxTree_t* tree) override { return Add({tree, false}); }
  bool AddPart(SaxTree_t* tree) override { return Add({tree, true}); }
  void SetEncoding(const glo::Optional_t<int>& codePage, bool utf8) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_codePage = codePage;
    m_hasCodePage = true;
    m_readsUtf8 = utf8;
  }
  void End(std::exception_ptr failure) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_gathering.end = true;
    m_gathering.failure = std::move(failure);
    PutLocked();
    m_changed.notify_all();
  }

  // Caller's side: the next batch, once there is one; the trees of the last
  // one go back first.
  Batch_t Take(Batch_t done, glo::Optional_t<int>& codePage) {
    for (const Entry_t& entry : done.records) entry.tree->Shrink();
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool wasEmpty = m_free.empty();
    const bool wasHeld = IsHeldLocked();
    for (const Entry_t& entry : done.records) m_free.push_back(entry.tree);
    m_heldElements -= done.elements;
    m_heldCharacters -= done.characters;
    if ((wasEmpty && !done.records.empty()) || (wasHeld && !IsHeldLocked())) m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_ready.empty(); });
    if (m_hasCodePage) codePage = m_codePage;
    // The parse may be waiting for room.
    if (m_ready.size() == kReadyBatches) m_changed.notify_all();
    Batch_t batch = std::move(m_ready.front());
    m_ready.pop_front();
    return batch;
  }
  void Stop() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
  }
  // Written by the parse before the batch that hands it on, and never again.
  const SaxElement_t& GetRoot() const { return m_root.GetTop(); }
  // Told by the parse before its end.
  bool ReadsUtf8() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_readsUtf8;
  }

 private:
  bool Add(Entry_t entry) {
    m_gathering.records.push_back(entry);
    m_gathering.elements += entry.tree->GetElementCount();
    m_gathering.characters += entry.tree->GetCharacterCount();
    if (m_gathering.records.size() < kBatch && m_gathering.elements < kBatchElements &&
        m_gathering.characters < kBatchCharacters) {
      return !m_stopped.load(std::memory_order_relaxed);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopped || m_ready.size() < kReadyBatches; });
    PutLocked();
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_stopped || !IsHeldLocked(); });
    return !m_stopped;
  }
  bool IsHeldLocked() const { return m_heldElements > kHeldElements || m_heldCharacters > kHeldCharacters; }
  void PutLocked() {
    if (!m_gathering.root && m_gathering.records.empty() && !m_gathering.end) return;
    m_heldElements += m_gathering.elements;
    m_heldCharacters += m_gathering.characters;
    m_ready.push_back(std::move(m_gathering));
    m_gathering = Batch_t();
    m_gathering.records.reserve(kBatch);
  }

  // The caller's batch, those ready and the one gathered.
  static constexpr std::size_t kMaxTrees = (kReadyBatches + 2) * kBatch;
  const RecordHandler_t& m_handler;
  std::vector<std::unique_ptr<SaxTree_t>> m_trees;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<SaxTree_t*> m_free;
  std::deque<Batch_t> m_ready;
  Batch_t m_gathering;  // the parse's alone
  // Of the batches ready and the caller's:
  std::size_t m_heldElements = 0;
  std::size_t m_heldCharacters = 0;
  SaxTree_t m_root;
  glo::Optional_t<int> m_codePage;
  bool m_hasCodePage = false;
  bool m_readsUtf8 = true;
  std::atomic<bool> m_stopped{false};
};

// Whether an encoding's name is UTF-8's.
bool NamesUtf8(const XMLCh* name) {
  std::u16string upper(name);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return xercesc::XMLRecognizer::encodingForName(upper.c_str()) == xercesc::XMLRecognizer::UTF_8;
}

// Gathers the root and one record at a time, and a record's parts one at a
// time beside it. It takes the scanner's own events rather than the SAX
// ones: those would build a name, an attribute list and a namespace text
// for every element only to hand them on.
class RecordBuilder_t : public xercesc::XMLDocumentHandler {
 public:
  // forced: the encoding the input source sets, or null.
  RecordBuilder_t(const xercesc::SAX2XMLReader& reader, RecordSink_t& sink, const XMLCh* forced)
      : m_reader(reader), m_sink(sink), m_root(sink.GetRootTree()), m_forced(forced != nullptr && *forced != 0),
        m_readsUtf8(!m_forced || NamesUtf8(forced)) {}
  // The trees still held go back, before the parse ends: a tree lost to its
  // pool at every piece would keep what its last record left.
  ~RecordBuilder_t() override {
    try {
      if (m_record != nullptr) m_sink.ReturnTree(m_record);
      for (const OpenPart_t& part : m_parts) m_sink.ReturnTree(part.tree);
      if (m_readyPart != nullptr) m_sink.ReturnTree(m_readyPart);
      if (m_spare != nullptr) m_sink.ReturnTree(m_spare);
    } catch (...) {
      // Destructors never throw; the tree stays with its pool as it is.
    }
  }
  RecordBuilder_t(const RecordBuilder_t&) = delete;
  RecordBuilder_t& operator=(const RecordBuilder_t&) = delete;

  void startElement(const xercesc::XMLElementDecl& declaration, const unsigned int uriId, const XMLCh* const prefix,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, const XMLSize_t attributeCount,
                    const bool isEmpty, const bool /*isRoot*/) override {
    const XMLCh* const localName = declaration.getBaseName();
    const auto start = [&](SaxTree_t& tree) -> SaxElement_t& {
      SaxElement_t& element = tree.Start(uriId, UriText(uriId), prefix, localName);
      AddAttributes(tree, element, attributes, attributeCount);
      return element;
    };
    if (m_depth == 0) {
      m_root.Clear();
      start(m_root);
      m_rootReady = true;
    } else if (m_depth == 1) {
      // One step of the parse reads at most one tag, so at most one record.
      glo::Assert(!m_recordReady && !m_recordSkipped && m_spare != nullptr, GLO_HERE);
      m_record = std::exchange(m_spare, nullptr);
      m_record->Clear();
      m_open.clear();
      SaxElement_t& element = start(*m_record);
      m_skipping = !m_sink.Wants(element);
      m_open.push_back(&element);
      m_target = m_record;
      m_room = m_sink.GetRecordRoom();
    } else if (!m_skipping) {
      SaxElement_t& parent = *m_open.back();
      SaxElement_t* element = &start(*m_target);
      if (m_sink.IsPart(m_open, *element)) {
        // Gathered alone, and in the record (or the part around it) only
        // counted.
        glo::Assert(m_readyPart == nullptr && m_spare != nullptr, GLO_HERE);
        m_target->DropLast();
        m_target->AddPart(parent);
        SaxTree_t* part = std::exchange(m_spare, nullptr);
        part->Clear();
        element = &start(*part);
        m_parts.push_back({part, m_depth});
        m_target = part;
        m_room = m_sink.GetRecordRoom();
      } else {
        m_target->AddChild(parent, *element);
      }
      m_open.push_back(element);
    }
    // Told after this step, like the depth; one step adds one element.
    if (m_depth > 0 && !m_skipping) CheckRoom();
    ++m_depth;
    // Told after this step of the parse: nothing may unwind through the library.
    if (m_depth > kMaxElementDepth) m_tooDeep = true;
    // An empty element has no end event of its own.
    if (isEmpty) End();
  }

  void endElement(const xercesc::XMLElementDecl&, const unsigned int, const bool, const XMLCh* const) override {
    End();
  }

  void docCharacters(const XMLCh* const text, const XMLSize_t length, const bool) override {
    // Text directly in the root is no value of anything.
    if (m_open.empty() || m_skipping) return;
    m_target->AddText(*m_open.back(), text, length);
    CheckRoom();
  }

  // Only the XML declaration is of interest: its encoding names the code
  // page, and what the parser decodes the rest with.
  void XMLDecl(const XMLCh* const, const XMLCh* const encoding, const XMLCh* const,
               const XMLCh* const sensed) override {
    m_codePage = CodePageOfEncoding(encoding);
    if (m_forced) return;
    const bool declared = encoding != nullptr && *encoding != 0;
    if (declared || sensed != nullptr) m_readsUtf8 = NamesUtf8(declared ? encoding : sensed);
  }

  void docComment(const XMLCh* const) override {}
  void docPI(const XMLCh* const, const XMLCh* const) override {}
  void endDocument() override {}
  void endEntityReference(const xercesc::XMLEntityDecl&) override {}
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
  void resetDocument() override {}
  void startDocument() override {}
  void startEntityReference(const xercesc::XMLEntityDecl&) override {}

  // Hands on what the last step of the parse completed, and takes the tree
  // for the next record or part: between the parser's calls, never inside
  // one, where waiting for the reader could not be left. False when the
  // reader has stopped listening.
  bool Pass() {
    if (std::exchange(m_rootReady, false)) m_sink.AddRoot();
    if (m_readyPart != nullptr) {
      if (!m_sink.AddPart(std::exchange(m_readyPart, nullptr))) return false;
    }
    if (std::exchange(m_recordReady, false)) {
      if (!m_sink.AddRecord(std::exchange(m_record, nullptr))) return false;
    }
    if (std::exchange(m_recordSkipped, false)) m_sink.SkipRecord(std::exchange(m_record, nullptr));
    if (m_spare == nullptr) m_spare = m_sink.TakeFreeTree();
    return m_spare != nullptr;
  }
  bool HasRoot() const { return !m_root.IsEmpty(); }
  bool IsTooDeep() const { return m_tooDeep; }
  // A record or part that holds more than it may: which bound, and its element.
  bool IsRecordTooLarge() const { return m_tooLarge; }
  detail::Refusal_t GetTooLarge() const { return m_tooLargeWhy; }
  const std::wstring& GetTooLargeElement() const { return m_tooLargeElement; }
  const glo::Optional_t<int>& GetCodePage() const { return m_codePage; }
  // Whether the parser decodes the document as UTF-8.
  bool ReadsUtf8() const { return m_readsUtf8; }

 private:
  // The parser keeps each namespace text in place for the whole parse.
  const XMLCh* UriText(unsigned int uriId) {
    if (uriId >= m_uriTexts.size()) m_uriTexts.resize(uriId + 1, nullptr);
    if (m_uriTexts[uriId] == nullptr) m_uriTexts[uriId] = m_reader.getURIText(uriId);
    return m_uriTexts[uriId];
  }

  void CheckRoom() {
    if (m_tooLarge) return;
    if (m_target->GetNodeCount() > m_room) {
      m_tooLargeWhy = detail::Refusal_t::kRecordNodes;
    } else if (m_target->GetCharacterCount() > kMaxRecordCharacters) {
      m_tooLargeWhy = detail::Refusal_t::kRecordCharacters;
    } else {
      return;
    }
    m_tooLarge = true;
    m_tooLargeElement = m_target->GetTop().GetLocalName();
  }

  void End() {
    --m_depth;
    if (m_depth == 0) return;
    if (m_depth == 1) {
      m_open.pop_back();
      (m_skipping ? m_recordSkipped : m_recordReady) = true;
      m_skipping = false;
    } else if (!m_skipping) {
      m_open.pop_back();
      if (!m_parts.empty() && m_depth == m_parts.back().depth) {
        m_readyPart = m_parts.back().tree;
        m_parts.pop_back();
        m_target = m_parts.empty() ? m_record : m_parts.back().tree;
      }
    }
  }

  // Namespace declarations are no attributes of the element, as SAX reports them.
  static void AddAttributes(SaxTree_t& tree, SaxElement_t& element,
                            const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, XMLSize_t count) {
    for (XMLSize_t i = 0; i < count; ++i) {
      const xercesc::XMLAttr* attribute = attributes.elementAt(i);
      if (xercesc::XMLString::equals(attribute->getQName(), xercesc::XMLUni::fgXMLNSString) ||
          xercesc::XMLString::equals(attribute->getPrefix(), xercesc::XMLUni::fgXMLNSString)) {
        continue;
      }
      tree.AddAttribute(element, attribute->getQName(), attribute->getValue());
    }
  }

  const xercesc::SAX2XMLReader& m_reader;
  RecordSink_t& m_sink;
  SaxTree_t& m_root;
  std::vector<const XMLCh*> m_uriTexts;  // by the parser's id
  // A part being read, and where its top element stands.
  struct OpenPart_t {
    SaxTree_t* tree;
    std::size_t depth;
  };
  // The record being read, its parts being read (a part may hold parts of
  // its own: innermost last), the tree the elements go to (the record's or
  // the innermost part's), the part the last step ended, and the tree taken
  // for the next record or part.
  SaxTree_t* m_record = nullptr;
  std::vector<OpenPart_t> m_parts;
  SaxTree_t* m_target = nullptr;
  SaxTree_t* m_readyPart = nullptr;
  SaxTree_t* m_spare = nullptr;
  // The elements open in the record, its top first; those of its parts after.
  std::vector<SaxElement_t*> m_open;
  std::size_t m_depth = 0;
  bool m_rootReady = false;
  bool m_recordReady = false;
  // The record being read is not wanted: only its top element is kept.
  bool m_skipping = false;
  bool m_recordSkipped = false;
  bool m_tooDeep = false;
  std::size_t m_room = 0;  // the most elements and attributes of the record or part
  bool m_tooLarge = false;
  detail::Refusal_t m_tooLargeWhy = detail::Refusal_t::kRecordNodes;
  std::wstring m_tooLargeElement;
  glo::Optional_t<int> m_codePage;
  bool m_forced;
  bool m_readsUtf8;
};

// Stops a parse left halfway, so that the reader lets go of its input.
class ScanGuard_t {
 public:
  ScanGuard_t(xercesc::SAX2XMLReader& reader, xercesc::XMLPScanToken& token) : m_reader(reader), m_token(token) {}
  ~ScanGuard_t() {
    if (!m_done) {
      try {
        m_reader.parseReset(m_token);
      } catch (...) {
        // Destructors never throw.
      }
    }
  }
  void Done() { m_done = true; }

 private:
  xercesc::SAX2XMLReader& m_reader;
  xercesc::XMLPScanToken& m_token;
  bool m_done = false;
};

// One step of the parse. The library's own errors that escape it (an input
// that cannot be opened, say) are reported as the tree reader's parser
// reports them: a fatal error without location.
template <typename Step>
bool Scan(DomErrorHandler_t& errors, Step&& step) {
  return detail::CallLibrary(errors, [&] {
    try {
      return step();
    } catch (const xercesc::XMLException& e) {
      errors.Report(xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR, nullptr, 0, 0, e.getMessage());
      return false;
    }
  });
}

// The length of the UTF-8 sequence that starts at bytes, as strict as the
// parser's own check: 0 when it is none, -1 when the bytes end before it.
int Utf8SequenceLength(const XMLByte* bytes, std::size_t available) {
  const XMLByte lead = bytes[0];
  if (lead < 0x80) return 1;
  int length = 0;
  XMLByte low = 0x80, high = 0xBF;
  if (lead < 0xC2) {
    return 0;
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= available) return -1;
    const XMLByte next = bytes[i];
    if (i == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return 0;
  }
  return length;
}

// A document's bytes in reads that end where the first sequence that is no
// UTF-8 begins; from there on they pass unlooked at. The parser decodes a
// whole read at once and fails at its start, so it then fails exactly when
// it comes to that byte: every record before it is handed on, as many as a
// read in pieces hands on before it falls back here. A document in another
// encoding is merely read once more in two parts.
class Utf8CutStream_t : public xercesc::BinInputStream {
 public:
  // cutReached is set once the bytes from the cut on are handed on;
  // cutBytes holds those of the sequence that is no UTF-8, as far as it
  // goes before it breaks.
  Utf8CutStream_t(xercesc::BinInputStream* stream, std::atomic<bool>& cutReached, std::string& cutBytes)
      : m_stream(stream), m_cutReached(cutReached), m_cutBytes(cutBytes) {}

  XMLFilePos curPos() const override { return m_position; }
  const XMLCh* getContentType() const override { return m_stream->getContentType(); }

  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    const XMLSize_t count = ReadSome(toFill, maxToRead);
    g_parsedBytes += count;
    return count;
  }

 private:
  XMLSize_t ReadSome(XMLByte* const toFill, const XMLSize_t maxToRead) {
    if (maxToRead == 0) return 0;
    if (!m_cut && !m_unlooked) Check();
    std::size_t count = 0;
    if (m_checked > 0) {
      count = std::min<std::size_t>(maxToRead, m_checked);
      m_checked -= count;
    } else if (m_at < m_held.size()) {
      count = std::min<std::size_t>(maxToRead, m_held.size() - m_at);
      if (m_cut) m_cutReached = true;
    } else {
      count = m_stream->readBytes(toFill, maxToRead);
      m_position += count;
      return count;
    }
    std::copy_n(m_held.begin() + static_cast<std::ptrdiff_t>(m_at), count, toFill);
    m_at += count;
    m_position += count;
    return count;
  }

  // Counts the sound sequences after those counted already, reading on
  // while nothing is counted and a sequence is still incomplete.
  void Check() {
    // The parser senses the encoding from the first four bytes, which
    // come whole; one it senses as no UTF-8 (UTF-16, EBCDIC) passes
    // unlooked at.
    if (!m_probed) {
      m_probed = true;
      while (m_held.size() - m_at < 4 && Fill()) {
      }
      const xercesc::XMLRecognizer::Encodings sensed =
          xercesc::XMLRecognizer::basicEncodingProbe(m_held.data() + m_at, m_held.size() - m_at);
      if (sensed != xercesc::XMLRecognizer::UTF_8 && sensed != xercesc::XMLRecognizer::US_ASCII) {
        m_unlooked = true;
        return;
      }
    }
    for (;;) {
      std::size_t at = m_at + m_checked;
      while (at < m_held.size()) {
        // Most bytes are ASCII: eight of them are told at once.
        if (at + 8 <= m_held.size()) {
          std::uint64_t word = 0;
          std::memcpy(&word, m_held.data() + at, sizeof word);
          if ((word & 0x8080808080808080ull) == 0) {
            at += 8;
            continue;
          }
        }
        const int length = Utf8SequenceLength(&m_held[at], m_held.size() - at);
        if (length == 0) {
          m_checked = at - m_at;
          m_cut = true;
          // The sequence up to its first byte that cannot be there, unless
          // that one is a character of its own.
          std::size_t broken = 1;
          while (broken < 4 && at + broken < m_held.size() && Utf8SequenceLength(&m_held[at], broken) != 0) {
            ++broken;
          }
          if (broken > 1 && m_held[at + broken - 1] < 0x80) --broken;
          m_cutBytes.assign(m_held.begin() + static_cast<std::ptrdiff_t>(at),
                            m_held.begin() + static_cast<std::ptrdiff_t>(at + broken));
          return;
        }
        if (length < 0) break;
        at += static_cast<std::size_t>(length);
      }
      m_checked = at - m_at;
      if (m_checked > 0) return;
      if (!Fill()) {
        // The bytes end inside a sequence, or simply end.
        m_cut = m_at < m_held.size();
        m_cutBytes.assign(m_held.begin() + static_cast<std::ptrdiff_t>(m_at), m_held.end());
        return;
      }
    }
  }
  bool Fill() {
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(m_at));
    m_at = 0;
    const std::size_t old = m_held.size();
    m_held.resize(old + kRead);
    const XMLSize_t got = m_stream->readBytes(m_held.data() + old, kRead);
    m_held.resize(old + got);
    return got > 0;
  }

  static constexpr std::size_t kRead = 64 * 1024;
  std::unique_ptr<xercesc::BinInputStream> m_stream;
  std::atomic<bool>& m_cutReached;
  std::string& m_cutBytes;
  std::vector<XMLByte> m_held;
  std::size_t m_at = 0;       // the next byte to hand on
  std::size_t m_checked = 0;  // sound bytes from there
  bool m_cut = false;         // the rest passes unlooked at
  bool m_probed = false;
  bool m_unlooked = false;    // all of it does
  XMLFilePos m_position = 0;
};

// The caller's input, read through Utf8CutStream_t.
class Utf8CutSource_t : public xercesc::InputSource {
 public:
  explicit Utf8CutSource_t(const xercesc::InputSource& input)
      : xercesc::InputSource(input.getSystemId(), input.getPublicId()), m_input(input) {
    if (input.getEncoding() != nullptr) setEncoding(input.getEncoding());
    setIssueFatalErrorIfNotFound(input.getIssueFatalErrorIfNotFound());
  }
  xercesc::BinInputStream* makeStream() const override {
    xercesc::BinInputStream* stream = m_input.makeStream();
    return stream == nullptr ? nullptr : new Utf8CutStream_t(stream, m_cutReached, m_cutBytes);
  }
  // Whether the parser was handed the bytes from a sequence that is no
  // UTF-8 on: its decoding fails there, before anything after is parsed.
  bool HasReachedCut() const { return m_cutReached; }
  // The bytes of that sequence, once the parse is over.
  const std::string& GetCutBytes() const { return m_cutBytes; }

 private:
  const xercesc::InputSource& m_input;
  mutable std::atomic<bool> m_cutReached{false};
  mutable std::string m_cutBytes;
};

// A place in a document as the parser counts it: lines from 1 (CR, LF and
// CR LF each end one), columns from 1 in the parser's units (one for each
// character, two for one beyond the first 65,536, which the parser holds as
// a pair).
struct Place_t {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  bool afterCr = false;  // an LF next ends no line of its own
  bool singleByte = false;  // each byte a character (ISO-8859-1), else UTF-8

  // Past bytes of UTF-8 or a single-byte encoding. Line ends are counted
  // in bulk; only the bytes after the last are looked at one by one.
  void Advance(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t lf = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    const std::size_t cr = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
    if (lf + cr > 0) {
      std::size_t pairs = afterCr && bytes.front() == '\n' ? 1 : 0;
      for (std::size_t at = bytes.find('\r'); at != std::string_view::npos; at = bytes.find('\r', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') ++pairs;
      }
      line += lf + cr - pairs;
      column = 1;
      const std::size_t last = bytes.find_last_of("\r\n");
      afterCr = bytes[last] == '\r';
      bytes.remove_prefix(last + 1);
    }
    if (singleByte) {
      column += bytes.size();
    } else {
      for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) column += byte >= 0xF0 ? 2 : 1;
      }
    }
    if (!bytes.empty()) afterCr = false;
  }
};

// What every parse of a document is set up with.
struct ParseSetup_t {
  xercesc::XMLGrammarPool* pool = nullptr;
  bool noNamespaceSchema = false;
  const RecordHandler_t* handler = nullptr;
  // A parse that reads on where pieces left off, of the document's
  // beginning (its lines) and the rest from a record on (where it stands):
  // its errors are told where they stand in the whole.
  bool isRest = false;
  std::uint64_t headerLines = 0;
  Place_t origin;
};

// One parse, on whatever thread: everything it reads goes to the sink, and
// so does whatever ends it.
void Parse(const xercesc::InputSource& input, const ParseSetup_t& setup, RecordSink_t& sink) {
  std::exception_ptr failure;
  try {
    // The bytes are looked at as they arrive (XML_Bounds.h).
    const detail::BoundedSource_t bounded(input, 0);
    DomErrorHandler_t errors;
    if (setup.isRest) errors.SetOrigin(setup.headerLines, setup.origin.line, setup.origin.column);
    detail::SaxErrorHandler_t errorHandler(errors);
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    const std::unique_ptr<xercesc::SAX2XMLReader> reader(
        detail::CallLibrary([&] { return new detail::BoundedSaxReader_t(setup.pool); }));
    // New bytes only once the last are decoded: a read's decoding error then
    // comes where its first byte is due (Utf8CutStream_t).
    XMLSize_t lowWaterMark = 0;
    detail::CallLibrary([&] {
      reader->setProperty(xercesc::XMLUni::fgXercesLowWaterMark, &lowWaterMark);
      // Without a pool, as Read without schemas: only a grammar the document brings itself.
      detail::SetUpSaxReader(*reader, security, setup.pool != nullptr);
      if (setup.pool != nullptr && setup.noNamespaceSchema) {
        reader->setProperty(xercesc::XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation, const_cast<XMLCh*>(u""));
      }
    });
    RecordBuilder_t builder(*reader, sink, input.getEncoding());
    reader->setErrorHandler(&errorHandler);
    reader->setEntityResolver(&errorHandler);
    reader->installAdvDocHandler(&builder);

    // A step that crosses a bound is refused once an error that the
    // parser found before it is told.
    const auto step = [&](auto&& call) {
      try {
        return Scan(errors, call);
      } catch (const detail::DocumentTypeSeen_t&) {
        detail::ThrowRefused(input.getSystemId(), detail::Refusal_t::kDocumentType);
      } catch (const detail::BoundCrossed_t& crossed) {
        errors.ThrowIfFailed();
        detail::ThrowRefused(input.getSystemId(), crossed.why);
      }
    };
    xercesc::XMLPScanToken token;
    ScanGuard_t guard(*reader, token);
    if (!builder.Pass()) return;
    bool more = step([&] { return reader->parseFirst(bounded, token); });
    // The declaration comes with the first token.
    sink.SetEncoding(builder.GetCodePage(), builder.ReadsUtf8());
    for (;;) {
      // A step that found an error hands on nothing of its own.
      errors.ThrowIfFailed();
      if (builder.IsTooDeep()) detail::ThrowRefused(input.getSystemId(), detail::Refusal_t::kTooDeep);
      if (builder.IsRecordTooLarge()) {
        detail::ThrowRefused(input.getSystemId(), builder.GetTooLarge(), builder.GetTooLargeElement());
      }
      if (!builder.Pass()) return;
      if (!more) break;
      setup.handler->CheckContinue();
      more = step([&] { return reader->parseNext(token); });
    }
    guard.Done();
    glo::Assert(builder.HasRoot(), GLO_HERE);
  } catch (...) {
    failure = std::current_exception();
  }
  // Only once the parser and its stream are gone: the input's bytes may go
  // with the end (a piece's are filled again).
  sink.End(std::move(failure));
}

// Stops a reader's helper thread and waits for it, however the read ends.
template <typename Stoppable>
class JoinGuard_t {
 public:
  JoinGuard_t(Stoppable& stoppable, std::thread& thread) : m_stoppable(stoppable), m_thread(thread) {}
  JoinGuard_t(const JoinGuard_t&) = delete;
  JoinGuard_t& operator=(const JoinGuard_t&) = delete;
  ~JoinGuard_t() {
    m_stoppable.Stop();
    m_thread.join();
  }

 private:
  Stoppable& m_stoppable;
  std::thread& m_thread;
};

// How far the reader got before it had to start over.
struct Handed_t {
  bool root = false;
  std::size_t records = 0;
};

// The whole document with one parser, on a thread of its own while this one
// hands the records on. What was handed on already is not handed again.
void ReadInOrder(const xercesc::InputSource& document, const ParseSetup_t& setup, RecordHandler_t& handler,
                 glo::Optional_t<int>& codePage, Handed_t handed) {
  const Utf8CutSource_t input(document);
  RecordPipe_t pipe(handler);
  std::thread parser = thr::StartThread([&] { Parse(input, setup, pipe); });
  const JoinGuard_t<RecordPipe_t> join(pipe, parser);
  RecordPipe_t::Batch_t batch;
  bool root = handed.root;
  for (;;) {
    batch = pipe.Take(std::move(batch), codePage);
    root = root || batch.root;
    if (batch.root && !handed.root && !handler.OnRoot(pipe.GetRoot())) return;
    for (const RecordPipe_t::Entry_t& entry : batch.records) {
      if (handed.records > 0) {
        --handed.records;
        continue;
      }
      if (entry.part) {
        handler.OnPart(pipe.GetRoot(), entry.tree->GetTop());
      } else {
        handler.OnRecord(pipe.GetRoot(), entry.tree->GetTop());
      }
    }
    if (batch.end) break;
  }
  if (!batch.failure) return;
  try {
    std::rethrow_exception(batch.failure);
  } catch (const ParseError_t& e) {
    // The document is XML up to a byte that is no UTF-8, where it is read
    // as UTF-8: its own fault, told where it stands, not a sign that the
    // file is no XML at all. The parser fails to decode it as soon as it
    // is handed over, so an error once it was is that one. (In another
    // encoding the byte is a character, and an error later on is the
    // parser's own.)
    if (root && input.HasReachedCut() && pipe.ReadsUtf8() && typeid(e) == typeid(ParseError_t)) {
      // Told in words, with the byte, not with the parser's text, which
      // shows the byte as a character it cannot be.
      const std::wstring text =
          input.GetCutBytes().empty() ? e.GetText() : detail::NotUtf8Text(input.GetCutBytes());
      std::wstring message = e.GetMessage();
      message = message.substr(0, message.find(L"\nMessage: ")) + L"\nMessage: " + text;
      throw EncodingError_t(GLO_HERE, message, e.GetDocumentLine(), e.GetColumn(), text);
    }
    throw;
  }
}

// Trees shared by the pieces' parses; each piece takes a few at a time.
class TreePool_t {
 public:
  static constexpr std::size_t kTake = 32;

  void Take(std::vector<SaxTree_t*>& into) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    while (into.size() < kTake) {
      if (m_free.empty()) {
        m_all.push_back(std::make_unique<SaxTree_t>());
        m_free.push_back(m_all.back().get());
      }
      into.push_back(m_free.back());
      m_free.pop_back();
    }
  }
  void Give(std::vector<SaxTree_t*>& trees) {
    for (SaxTree_t* tree : trees) tree->Shrink();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_free.insert(m_free.end(), trees.begin(), trees.end());
    trees.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::unique_ptr<SaxTree_t>> m_all;
  std::vector<SaxTree_t*> m_free;
};

// What the threads of a divided read share: the trees, whether the reader
// still listens, and the signal that a piece is done.
struct Shared_t {
  Shared_t(const RecordHandler_t& handler, std::size_t pieceBytes)
      : handler(handler), pieceNodes(pieceBytes / 2) {}

  // The pieces' bytes go back to be filled again: fresh memory for every
  // piece costs more than copying into it.
  std::string TakeBuffer() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (buffers.empty()) return std::string();
    std::string buffer = std::move(buffers.back());
    buffers.pop_back();
    return buffer;
  }

  const RecordHandler_t& handler;
  // The elements and attributes the records of a piece may hold: twice as
  // many as a piece's size can hold (an element takes 4 bytes at least, an
  // attribute 5). A piece whose records hold more, where a cut had to look
  // past a large record, gives up and one parser reads on from it, so that
  // the pieces under way never hold large records side by side.
  std::size_t pieceNodes;
  TreePool_t trees;
  std::vector<std::string> buffers;
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable changed;
};

// A piece of the document as a document of its own, and what its parse
// found: what the handler made of each record, kept until the reader has
// handed them on. A record's tree goes back to be filled again as soon as
// the handler has made something of it (the next record finds it still
// warm in the cache); only the piece's first and last records, which tell
// whether the cut was sound, and those left to the reader are kept. The
// first and last may be records the handler does not want: they hold their
// top element only.
class Piece_t : public RecordSink_t {
 public:
  Piece_t(std::string bytes, Shared_t& shared) : m_bytes(std::move(bytes)), m_shared(shared) {}
  ~Piece_t() override {
    for (SaxTree_t* tree : m_records) {
      if (tree != nullptr) m_stash.push_back(tree);
    }
    if (m_first != nullptr && !m_firstNeeded) m_stash.push_back(m_first);
    if (m_last != nullptr && m_last != m_first && !m_lastNeeded) m_stash.push_back(m_last);
    m_shared.trees.Give(m_stash);
  }

  const std::string& GetBytes() const { return m_bytes; }
  SaxTree_t& GetRootTree() override { return m_root; }
  SaxTree_t* TakeFreeTree() override {
    if (m_shared.stopped) return nullptr;
    if (m_stash.empty()) m_shared.trees.Take(m_stash);
    SaxTree_t* tree = m_stash.back();
    m_stash.pop_back();
    return tree;
  }
  void AddRoot() override {}
  bool Wants(const SaxElement_t& record) const override { return m_shared.handler.Wants(m_root.GetTop(), record); }
  bool IsPart(std::span<const SaxElement_t* const> open, const SaxElement_t& element) const override {
    return m_shared.handler.IsPart(m_root.GetTop(), open, element);
  }
  bool AddRecord(SaxTree_t* tree) override {
    Note(tree, Add(tree, false));
    return !m_shared.stopped;
  }
  // A part tells nothing of where the piece was cut.
  bool AddPart(SaxTree_t* tree) override {
    if (!Add(tree, true)) m_stash.push_back(tree);
    return !m_shared.stopped;
  }
  void SkipRecord(SaxTree_t* tree) override { Note(tree, false); }
  void ReturnTree(SaxTree_t* tree) override { m_stash.push_back(tree); }
  std::size_t GetRecordRoom() const override {
    return m_gathered < m_shared.pieceNodes ? m_shared.pieceNodes - m_gathered : 0;
  }
  void SetEncoding(const glo::Optional_t<int>& codePage, bool /*utf8*/) override { m_codePage = codePage; }
  void End(std::exception_ptr failure) override {
    const std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_shared.buffers.push_back(std::move(m_bytes));
    m_failed = failure != nullptr;
    m_done = true;
    m_shared.changed.notify_all();
  }

  // The reader's side, once IsDone under the shared lock.
  bool IsDone() const { return m_done; }
  bool HasFailed() const { return m_failed; }
  const SaxElement_t* GetRoot() const { return m_root.IsEmpty() ? nullptr : &m_root.GetTop(); }
  // The wanted records and their parts in order; null for one let go once
  // bound.
  const std::vector<SaxTree_t*>& GetRecords() const { return m_records; }
  // The first and the last record, wanted or not; null when there is none.
  const SaxElement_t* GetFirstRecord() const { return m_first != nullptr ? &m_first->GetTop() : nullptr; }
  const SaxElement_t* GetLastRecord() const { return m_last != nullptr ? &m_last->GetTop() : nullptr; }
  // The handler's work on each record or part, or what it threw.
  struct Bound_t {
    std::shared_ptr<void> value;
    std::exception_ptr failure;
    bool part = false;
  };
  std::vector<Bound_t>& GetBound() { return m_bound; }
  const glo::Optional_t<int>& GetCodePage() const { return m_codePage; }

 private:
  // Binds a record or part and lists it; whether its tree is listed with
  // it: only one that came to nothing goes to the reader as it was read.
  bool Add(SaxTree_t* tree, bool part) {
    m_gathered += tree->GetNodeCount();
    Bound_t& bound = m_bound.emplace_back();
    bound.part = part;
    try {
      bound.value = m_shared.handler.Bind(m_root.GetTop(), tree->GetTop());
    } catch (...) {
      bound.failure = std::current_exception();
    }
    const bool needed = bound.value == nullptr && bound.failure == nullptr;
    m_records.push_back(needed ? tree : nullptr);
    return needed;
  }

  // The record read last, whose tree the reader may need: the one before
  // it is now the last no longer.
  void Note(SaxTree_t* tree, bool needed) {
    if (m_first == nullptr) {
      m_first = tree;
      m_firstNeeded = needed;
    } else if (m_last != m_first && !m_lastNeeded) {
      m_stash.push_back(m_last);
    }
    m_last = tree;
    m_lastNeeded = needed;
  }

  std::string m_bytes;
  Shared_t& m_shared;
  std::size_t m_gathered = 0;  // elements and attributes of the records gathered
  SaxTree_t m_root;
  std::vector<SaxTree_t*> m_records;
  SaxTree_t* m_first = nullptr;
  SaxTree_t* m_last = nullptr;
  bool m_firstNeeded = false;
  bool m_lastNeeded = false;
  std::vector<Bound_t> m_bound;
  std::vector<SaxTree_t*> m_stash;
  glo::Optional_t<int> m_codePage;
  bool m_done = false;
  bool m_failed = false;
};

// Threads that parse pieces in the order they come.
class PieceParsers_t {
 public:
  PieceParsers_t(std::size_t count, const ParseSetup_t& setup, Shared_t& shared) : m_setup(setup), m_shared(shared) {
    for (std::size_t i = 0; i < count; ++i) m_threads.push_back(thr::StartThread([this] { Run(); }));
  }
  PieceParsers_t(const PieceParsers_t&) = delete;
  PieceParsers_t& operator=(const PieceParsers_t&) = delete;
  ~PieceParsers_t() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = true;
      m_shared.stopped = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }

  void Add(Piece_t* piece) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(piece);
    }
    m_wake.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      Piece_t* piece = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_closed || !m_queue.empty(); });
        if (m_closed) return;
        piece = m_queue.front();
        m_queue.pop_front();
      }
      const std::string& bytes = piece->GetBytes();
      g_parsedBytes += bytes.size();
      std::exception_ptr failure;
      try {
        xercesc::MemBufInputSource input(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "Piece",
                                         false);
        // The bytes are read where they are: Parse lets go of its parser and
        // stream before the piece's End hands them back to be filled again.
        input.setCopyBufToStream(false);
        Parse(input, m_setup, *piece);
      } catch (...) {
        // Only the input could not be made; the piece fails like any other.
        piece->End(std::current_exception());
      }
    }
  }

  const ParseSetup_t& m_setup;
  Shared_t& m_shared;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Piece_t*> m_queue;
  bool m_closed = false;
  std::vector<std::thread> m_threads;
};

// Reads on where the pieces left off: the document's beginning up to the
// end of its root's start tag, then the rest of the document from a record
// on, first the bytes held, then those of the document's own stream.
class RestSource_t : public xercesc::InputSource {
 public:
  RestSource_t(const XMLCh* systemId, std::string held, std::unique_ptr<xercesc::BinInputStream> stream)
      : xercesc::InputSource(systemId), m_held(std::move(held)), m_stream(std::move(stream)) {}

  // Once: the stream is handed over.
  xercesc::BinInputStream* makeStream() const override {
    if (m_stream == nullptr) return nullptr;
    return new Stream_t(std::move(m_held), std::move(m_stream));
  }

 private:
  class Stream_t : public xercesc::BinInputStream {
   public:
    Stream_t(std::string held, std::unique_ptr<xercesc::BinInputStream> stream)
        : m_held(std::move(held)), m_stream(std::move(stream)) {}
    XMLFilePos curPos() const override { return m_position; }
    const XMLCh* getContentType() const override { return m_stream->getContentType(); }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
      XMLSize_t count = 0;
      if (m_at < m_held.size()) {
        count = std::min<std::size_t>(maxToRead, m_held.size() - m_at);
        std::memcpy(toFill, m_held.data() + m_at, count);
        m_at += count;
      } else {
        count = m_stream->readBytes(toFill, maxToRead);
      }
      m_position += count;
      return count;
    }

   private:
    std::string m_held;
    std::size_t m_at = 0;
    std::unique_ptr<xercesc::BinInputStream> m_stream;
    XMLFilePos m_position = 0;
  };

  mutable std::string m_held;
  mutable std::unique_ptr<xercesc::BinInputStream> m_stream;
};

// Cuts a document's bytes into pieces at its records, each piece a document
// of its own: the prolog and the root's start tag (the whole beginning, for
// the first piece), the records, and an end tag for the root (the real end,
// for the last piece). The cuts come only between two records of the same
// name, one of those the root repeats without bound, so that each piece is
// checked as the whole document would check it. The cutting is a guess: the
// parses of the pieces decide whether the document is what it seemed.
//
// Every piece costs a parse of the root's start tag, and every search for a
// cut a look at bytes that a piece may never hold: a root whose start tag
// is no small share of a piece is not cut at all, and no search reads
// further than kMostPieces pieces from where the piece began. Where the
// cutting ends early, one parser reads the rest (Rest).
class PieceCutter_t {
 public:
  // The most bytes looked through for a cut, in pieces.
  static constexpr std::size_t kMostPieces = 64;
  // The largest share of a piece that the beginning repeated in each may be.
  static constexpr std::size_t kMostHeaderShare = 16;

  PieceCutter_t(const xercesc::InputSource& input, const std::vector<RecordHandler_t::RepeatedRecords_t>& repeated,
                std::size_t pieceBytes)
      : m_stream(input.makeStream()), m_systemId(input.getSystemId() != nullptr ? input.getSystemId() : u""),
        m_pieceBytes(pieceBytes) {
    for (const RecordHandler_t::RepeatedRecords_t& root : repeated) {
      for (const std::wstring& name : root.records) {
        std::string narrow;
        for (const wchar_t c : name) narrow += static_cast<char>(c);
        m_repeated.push_back(narrow);
      }
    }
  }

  // Reads up to the end of the root's start tag. False when the document
  // is not one to cut: another encoding than UTF-8 or a single-byte one, a
  // document type, an empty root, a beginning too large to repeat in every
  // piece, or anything not understood.
  bool Start() {
    if (m_stream == nullptr) return false;
    // (Of the usual piece where a test made them smaller.)
    m_limit = std::max(m_pieceBytes, kPieceBytes) / kMostHeaderShare;
    std::size_t at = 0;
    // A zero byte up front is a UTF-16 or UTF-32 document.
    if (!Have(4) || m_data.find('\0', 0) < 4) return false;
    if (m_data.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    for (;;) {
      if (!SkipSpace(at)) return false;
      if (Is(at, "<?xml") && at == (m_data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3U : 0U)) {
        std::size_t end = 0;
        if (!Find("?>", at, end) || !EncodingIsPlain(m_data.substr(at, end - at), m_place.singleByte)) return false;
        at = end + 2;
      } else if (Is(at, "<?")) {
        std::size_t end = 0;
        if (!Find("?>", at + 2, end)) return false;
        at = end + 2;
      } else if (Is(at, "<!--")) {
        std::size_t end = 0;
        if (!Find("-->", at + 4, end)) return false;
        at = end + 3;
      } else if (Is(at, "<") && !Is(at, "<!")) {
        std::size_t end = 0;
        bool empty = false;
        if (!TagEnd(at, end, empty) || empty) return false;
        const std::string name = TagName(at);
        if (name.empty()) return false;
        m_header = m_data.substr(0, end + 1) + "\n";
        m_closing = "</" + name + ">\n";
        m_contentStart = end + 1;
        Place_t header;
        header.singleByte = m_place.singleByte;
        header.Advance(m_header);
        m_headerLines = header.line - 1;
        return true;
      } else {
        return false;
      }
    }
  }

  // The next piece; false once the whole document has been cut, or when
  // no piece of a sensible size can be found (HasRest then tells whether
  // bytes are left for one parser).
  bool Next(std::string& piece) {
    if (m_done) return false;
    // What is cut off is not needed again once the pieces from it on were
    // handed on (Handed); it goes now and then, not at every cut, so that
    // the bytes held are not moved for every piece.
    const std::size_t keep = m_starts.empty() ? m_pieceStart : m_starts.front().at - m_erased;
    if (keep >= (1U << 20)) {
      m_data.erase(0, keep);
      m_erased += keep;
      m_pieceStart -= keep;
    }
    // A record far larger than a piece (one huge track, say) is not held
    // whole just to find its end: the one parser reads it as it streams.
    m_limit = m_pieceStart + kMostPieces * m_pieceBytes;
    // Past the piece's size, the first end tag of a repeated record that a
    // start tag of the same name follows, with only space between.
    for (std::size_t at = std::max(m_pieceStart + m_pieceBytes, m_first ? m_contentStart : 0);;) {
      std::size_t close = 0;
      if (!Have(at + 1) || !Find("</", at, close)) break;
      std::size_t cut = 0;
      if (CutAfter(close, cut)) {
        MakePiece(piece, cut);
        piece += m_closing;
        m_pieceStart = cut;
        return true;
      }
      at = close + 2;
    }
    // The rest, to the last byte, is the last piece, unless it is more
    // than a search may hold.
    while (Fill()) {
    }
    if (!m_eof) return false;
    MakePiece(piece, m_data.size());
    m_pieceStart = m_data.size();
    m_done = true;
    return true;
  }

  // Whether the first piece was the whole document.
  bool IsWhole() const { return m_done && m_pieces == 1; }

  // The oldest piece not yet handed on was: the rest begins after it.
  void Handed() {
    if (!m_starts.empty()) m_starts.pop_front();
  }
  // Whether a piece after the first one is still to be handed on, or bytes
  // are left that no piece holds: then one parser reads on with Rest.
  bool HasRest() const { return !m_starts.empty() || !m_done; }
  // The document from where the oldest piece not handed on begins (or,
  // when all were, where no piece reached), its beginning before it; and
  // where that place stands in the document. Takes the document's stream.
  std::unique_ptr<RestSource_t> Rest(Place_t& place, std::uint64_t& headerLines) {
    std::size_t from = m_pieceStart;
    place = m_place;
    if (!m_starts.empty()) {
      from = static_cast<std::size_t>(m_starts.front().at - m_erased);
      place = m_starts.front().place;
    }
    headerLines = m_headerLines;
    std::string held = m_header;
    held.append(m_data, from, std::string::npos);
    m_data.clear();
    return std::make_unique<RestSource_t>(m_systemId.c_str(), std::move(held), std::move(m_stream));
  }

 private:
  struct Start_t {
    std::uint64_t at;  // in the document
    Place_t place;
  };

  // The piece up to end, in the buffer given, whose memory is reused.
  void MakePiece(std::string& piece, std::size_t end) {
    piece.clear();
    std::size_t counted = m_pieceStart;
    if (!m_first) {
      piece += m_header;
      m_starts.push_back({m_erased + m_pieceStart, m_place});
    } else if (m_data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      counted = 3;  // the parser counts no column for the byte order mark
    }
    piece.append(m_data, m_pieceStart, end - m_pieceStart);
    m_place.Advance(std::string_view(m_data).substr(counted, end - counted));
    m_first = false;
    ++m_pieces;
  }

  // Reads on, never past the limit of the search under way.
  bool Fill() {
    if (m_eof || m_data.size() >= m_limit) return false;
    // A piece at a time: a search goes on from where the last one ended,
    // and the bytes held never run far ahead of it.
    const std::size_t want = std::min(std::max<std::size_t>(64 << 10, m_pieceBytes), m_limit - m_data.size());
    const std::size_t old = m_data.size();
    m_data.resize(old + want);
    std::size_t got = 0;
    while (got < want) {
      const XMLSize_t n = m_stream->readBytes(reinterpret_cast<XMLByte*>(&m_data[old + got]), want - got);
      if (n == 0) {
        m_eof = true;
        break;
      }
      got += n;
    }
    m_data.resize(old + got);
    return got > 0;
  }
  bool Have(std::size_t end) {
    while (m_data.size() < end) {
      if (!Fill()) return false;
    }
    return true;
  }
  bool Is(std::size_t at, const char* text) {
    const std::size_t length = std::char_traits<char>::length(text);
    return Have(at + length) && m_data.compare(at, length, text) == 0;
  }
  bool Find(const char* text, std::size_t from, std::size_t& found) {
    const std::size_t length = std::char_traits<char>::length(text);
    for (;;) {
      const std::size_t at = m_data.find(text, from, length);
      if (at != std::string::npos) {
        found = at;
        return true;
      }
      if (m_data.size() >= length) from = std::max(from, m_data.size() - length + 1);
      if (!Fill()) return false;
    }
  }
  bool SkipSpace(std::size_t& at) {
    for (;;) {
      if (!Have(at + 1)) return false;
      const char c = m_data[at];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
      ++at;
    }
  }
  // The '>' of the tag that starts at at, past quoted values.
  bool TagEnd(std::size_t at, std::size_t& end, bool& empty) {
    char quote = 0;
    for (std::size_t i = at + 1;; ++i) {
      if (i >= m_data.size() && !Have(i + 1)) return false;
      const char c = m_data[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        end = i;
        empty = m_data[i - 1] == '/';
        return true;
      } else if (c == '<') {
        return false;
      }
    }
  }
  std::string TagName(std::size_t at) const {
    std::size_t end = at + 1;
    while (end < m_data.size() && std::string_view(" \t\r\n/>").find(m_data[end]) == std::string_view::npos) ++end;
    return m_data.substr(at + 1, end - at - 1);
  }
  // Whether the end tag at close is a repeated record's and a start tag of
  // the same name follows it; cut is where that one starts. A guess like
  // this can be fooled (by a comment, say), but then a piece is not
  // well-formed, and its parse says so.
  bool CutAfter(std::size_t close, std::size_t& cut) {
    std::size_t at = close + 2;
    while (Have(at + 1) && std::string_view(" \t\r\n>").find(m_data[at]) == std::string_view::npos) ++at;
    const std::string name = m_data.substr(close + 2, at - close - 2);
    if (name.empty() || !IsRepeated(name) || !SkipSpace(at) || m_data[at] != '>') return false;
    ++at;
    if (!SkipSpace(at) || !Is(at, ("<" + name).c_str()) || !Have(at + name.size() + 2)) return false;
    if (std::string_view(" \t\r\n/>").find(m_data[at + name.size() + 1]) == std::string_view::npos) return false;
    cut = at;
    return true;
  }
  bool IsRepeated(const std::string& name) const {
    const std::size_t colon = name.find(':');
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    return std::find(m_repeated.begin(), m_repeated.end(), local) != m_repeated.end();
  }
  // Encodings in which no byte of a character can look like markup;
  // singleByte tells one whose bytes are each a character.
  static bool EncodingIsPlain(const std::string& declaration, bool& singleByte) {
    singleByte = false;
    const std::size_t key = declaration.find("encoding");
    if (key == std::string::npos) return true;
    const std::size_t open = declaration.find_first_of("\"'", key);
    if (open == std::string::npos) return false;
    const std::size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string::npos) return false;
    std::string name = declaration.substr(open + 1, close - open - 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    singleByte = name == "ISO-8859-1";
    return name == "UTF-8" || name == "US-ASCII" || singleByte;
  }

  std::unique_ptr<xercesc::BinInputStream> m_stream;
  std::u16string m_systemId;
  std::vector<std::string> m_repeated;
  std::size_t m_pieceBytes;
  std::string m_data;
  std::size_t m_limit = 0;  // in m_data: no search reads past it
  bool m_eof = false;
  std::string m_header;
  std::uint64_t m_headerLines = 0;
  std::string m_closing;
  std::size_t m_contentStart = 0;  // after the root's start tag
  std::size_t m_pieceStart = 0;    // where the next piece starts, in m_data
  std::uint64_t m_erased = 0;      // bytes before m_data
  Place_t m_place;                 // of m_pieceStart
  std::deque<Start_t> m_starts;    // of the pieces after the first not yet handed on
  bool m_first = true;
  std::size_t m_pieces = 0;
  bool m_done = false;
};

std::size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

std::atomic<std::size_t> g_pieceBytes{kPieceBytes};
std::atomic<std::size_t> g_pieceParsers{0};

// The declaration that the root is, if any.
const RecordHandler_t::RepeatedRecords_t* FindRoot(const SaxElement_t& root,
                                                   const std::vector<RecordHandler_t::RepeatedRecords_t>& repeated) {
  const std::wstring name = root.GetLocalName();
  const std::wstring uri = ToWString(root.GetNamespaceUri().c_str());
  for (const RecordHandler_t::RepeatedRecords_t& entry : repeated) {
    if (entry.rootName == name && entry.rootNamespace == uri) return &entry;
  }
  return nullptr;
}

// Whether two records stand where a cut may be: in the root's namespace,
// of the same name, one the root repeats.
bool SameRepeatedRecord(const SaxElement_t& root, const SaxElement_t& before, const SaxElement_t& after,
                        const RecordHandler_t::RepeatedRecords_t& repeated) {
  if (before.GetNamespaceUri() != root.GetNamespaceUri() || after.GetNamespaceUri() != root.GetNamespaceUri()) {
    return false;
  }
  if (before.GetLocalNameView() != after.GetLocalNameView()) return false;
  const std::wstring name = after.GetLocalName();
  return std::find(repeated.records.begin(), repeated.records.end(), name) != repeated.records.end();
}

enum class Divided_t { kDone, kNotDivided, kStartOver };

const wchar_t kChangedText[] = L"The file was changed by another program while it was read.";

// The document in pieces parsed side by side; the records are handed on in
// order, each piece once it and all before it were found valid. Where the
// pieces cannot go on (an error, a cut that proved wrong, a record too large
// for a piece), one parser reads on from the first piece not handed on, so
// that no byte handed on is parsed twice and more parsers never cost more
// than one; its errors are told where they stand in the whole document. A
// first piece that fails is left to the whole-document parse.
Divided_t ReadDivided(const xercesc::InputSource& input, const ParseSetup_t& setup, RecordHandler_t& handler,
                      glo::Optional_t<int>& codePage,
                      const std::vector<RecordHandler_t::RepeatedRecords_t>& repeated, Handed_t& handed) {
  // With two cores, two parsers share them with this thread, in pieces
  // four times as large. Records are bound where they were checked and
  // their trees filled again at once, so even small records are handed
  // over for less than the second parser saves (100,000 waypoints of
  // 80 bytes to a POI file, medians of 16 runs side by side: 0.39 s in
  // pieces, 0.43 s whole, for a tenth more processor time).
  std::size_t parsers = g_pieceParsers.load();
  std::size_t pieceBytes = g_pieceBytes.load();
  if (parsers == 0) {
    const std::size_t cores = UsableCores();
    parsers = cores >= 3 ? std::min<std::size_t>(cores - 1, 6) : 0;
    if (cores == 2) {
      parsers = 2;
      pieceBytes *= 4;
    }
  }
  if (repeated.empty() || parsers == 0) return Divided_t::kNotDivided;
  PieceCutter_t cutter(input, repeated, pieceBytes);
  if (!cutter.Start()) return Divided_t::kNotDivided;
  std::string bytes;
  if (!cutter.Next(bytes) || cutter.IsWhole()) return Divided_t::kNotDivided;

  {
    Shared_t shared(handler, pieceBytes);
    std::deque<std::unique_ptr<Piece_t>> pieces;
    std::unique_ptr<Piece_t> first;  // its root is the document's
    const RecordHandler_t::RepeatedRecords_t* root = nullptr;
    const SaxElement_t* lastRecord = nullptr;
    PieceParsers_t threads(parsers, setup, shared);
    const auto add = [&](std::string piece) {
      pieces.push_back(std::make_unique<Piece_t>(std::move(piece), shared));
      threads.Add(pieces.back().get());
    };
    add(std::move(bytes));
    bool more = true;
    std::unique_ptr<Piece_t> previous;  // keeps lastRecord alive
    while (!pieces.empty()) {
      while (more && pieces.size() < parsers + 2) {
        bytes = shared.TakeBuffer();
        more = cutter.Next(bytes);
        if (more) add(std::move(bytes));
      }
      std::unique_ptr<Piece_t> piece = std::move(pieces.front());
      pieces.pop_front();
      {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] { return piece->IsDone(); });
      }
      if (piece->HasFailed() || piece->GetRoot() == nullptr) {
        if (first == nullptr) return Divided_t::kStartOver;
        break;
      }
      const std::vector<SaxTree_t*>& records = piece->GetRecords();
      if (first == nullptr) {
        // Only a root that was declared repeating may be read in pieces.
        root = FindRoot(*piece->GetRoot(), repeated);
        if (root == nullptr) return Divided_t::kNotDivided;
        codePage = piece->GetCodePage();
        if (!handler.OnRoot(*piece->GetRoot())) return Divided_t::kDone;
        handed.root = true;
      } else if (piece->GetFirstRecord() == nullptr || lastRecord == nullptr ||
                 !SameRepeatedRecord(*first->GetRoot(), *lastRecord, *piece->GetFirstRecord(), *root)) {
        break;
      }
      const SaxElement_t& documentRoot = first != nullptr ? *first->GetRoot() : *piece->GetRoot();
      std::vector<Piece_t::Bound_t>& bound = piece->GetBound();
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (bound[i].failure) std::rethrow_exception(bound[i].failure);
        const SaxElement_t* const tree = records[i] != nullptr ? &records[i]->GetTop() : nullptr;
        if (bound[i].part) {
          handler.OnBoundPart(documentRoot, tree, std::move(bound[i].value));
        } else {
          handler.OnBoundRecord(documentRoot, tree, std::move(bound[i].value));
        }
        ++handed.records;
      }
      lastRecord = piece->GetLastRecord();
      if (first == nullptr) {
        first = std::move(piece);
      } else {
        cutter.Handed();
        previous = std::move(piece);
      }
    }
    // The parsers of pieces still under way stop here.
  }
  if (!cutter.HasRest()) return Divided_t::kDone;
  ParseSetup_t rest = setup;
  rest.isRest = true;
  const std::unique_ptr<RestSource_t> source = cutter.Rest(rest.origin, rest.headerLines);
  Handed_t restHanded;
  restHanded.root = true;
  ReadInOrder(*source, rest, handler, codePage, restHanded);
  return Divided_t::kDone;
}

}  // namespace

namespace detail {

void SetRecordPieces(std::size_t bytes, std::size_t parsers) {
  g_pieceBytes = bytes != 0 ? bytes : kPieceBytes;
  g_pieceParsers = parsers;
}

std::uint64_t GetParsedBytes() { return g_parsedBytes; }

}  // namespace detail

void IStream_t::StreamRecords(RecordHandler_t& handler, glo::Optional_t<int>& codePage) const {
  const xercesc::InputSource* input = GetInputSource().getByteStream();
  glo::Assert(input != nullptr, GLO_HERE);
  ParseSetup_t setup;
  setup.pool = m_schemas.empty() ? nullptr : detail::GetGrammarPool(m_schemas);
  setup.noNamespaceSchema = m_schemas.count(std::wstring()) != 0;
  setup.handler = &handler;
  // Whatever the reads made of a file written meanwhile, in place (a read
  // that starts over skips what was handed on as if the bytes were the
  // same), the change is what the caller hears of.
  const auto tellChange = [&] {
    if (HasChanged()) {
      throw ChangedDocument_t(GLO_HERE, L"Fatal Error: \nFile Path: " + ToWString(input->getSystemId()) +
                                            L"\nMessage: " + kChangedText,
                              0, 0, kChangedText);
    }
  };
  try {
    Handed_t handed;
    bool done = false;
    if (setup.pool != nullptr) {
      switch (ReadDivided(*input, setup, handler, codePage, handler.GetRepeatedRecords(), handed)) {
        case Divided_t::kDone: done = true; break;
        case Divided_t::kNotDivided:
        case Divided_t::kStartOver: break;
      }
    }
    if (!done) ReadInOrder(*input, setup, handler, codePage, handed);
  } catch (const Exception_t&) {
    tellChange();
    throw;
  }
  tellChange();
}

}  // namespace xml
