// Waypoints of GPX 1.0 and 1.1 documents, with the maker's extensions v2 and
// v3, as points of the group in progress.
#include "GLO_Exception.h"
#include "GPX_Records.h"
#include "POI_Alert.h"
#include "POI_Build.h"
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "WIN_Error.h"
#include "WIN_FoundFile.h"
#include "WIN_ResString.h"
#include "XML_Document.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "XML_StreamReader.h"
#include "XML_String.h"
#include "XML_Uri.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpx11/GPX11_gpxType.h"
#include "gpxx2/GPXX2_Schema.h"
#include "gpxx2/GPXX2_WaypointExtension_t.h"
#include "gpxx3/GPXX3_Schema.h"
#include "gpxx3/GPXX3_WaypointExtension_t.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace poi {

namespace {

constexpr std::uint32_t kOtherRoot = 11339;

// What the file being read brings to each of its points.
struct FileContext_t {
  int codePage = 65001;
  const glo::Optional_t<AlertInfo_t>* alert = nullptr;
  std::int32_t audioKind = 1;
  std::wstring directory;
};

// The point's own files, gathered from its links.
struct LinkedFiles_t {
  Id_t symbol;
  Id_t sound;
  std::int32_t audioKind = 1;
  std::vector<std::wstring> images;
};

const gpx::Wildcards_t* GetExtensionElements(const gpx11::wptType& wpt) {
  return wpt.extensions.IsSet() ? &wpt.extensions.Get().any : nullptr;
}

const gpx::Wildcards_t* GetExtensionElements(const gpx10::Wpt_t& wpt) { return &wpt.any; }

// A v3 extension wins over a v2 one wherever they stand; other elements are
// not ours to read.
void ReadWaypointExtensions(const gpx::Wildcards_t* elements, ContactData_t& contact,
                            glo::Optional_t<double>& proximity) {
  if (elements == nullptr) return;
  const gpxx3::WaypointExtension_t* v3 = nullptr;
  const gpxx2::WaypointExtension_t* v2 = nullptr;
  for (const xml::WildcardPtr_t& element : *elements) {
    if (v3 == nullptr && element.Is<gpxx3::WaypointExtension_t>()) v3 = &element.As<gpxx3::WaypointExtension_t>();
    if (v2 == nullptr && element.Is<gpxx2::WaypointExtension_t>()) v2 = &element.As<gpxx2::WaypointExtension_t>();
  }
  if (v3 == nullptr) {
    if (v2 != nullptr && v2->Proximity.IsSet()) proximity = v2->Proximity.Get().Get();
    return;
  }
  if (v3->Proximity.IsSet()) proximity = v3->Proximity.Get().Get();
  if (v3->Address.IsSet()) {
    const gpxx3::Address_t& address = v3->Address.Get();
    // Joined in place: the contact is kept for every point of the file.
    std::wstring& street = contact.street;
    street.clear();
    for (std::size_t i = 0; i < address.StreetAddress.size() && i < 2; ++i) {
      if (i > 0) street += L'\n';
      street += address.StreetAddress[i].Get();
    }
    if (address.City.IsSet()) contact.city = address.City.Get().Get();
    if (address.State.IsSet()) contact.state = address.State.Get().Get();
    if (address.Country.IsSet()) contact.country = address.Country.Get().Get();
    if (address.PostalCode.IsSet()) contact.postalCode = address.PostalCode.Get().Get();
  }
  contact.phones.reserve(contact.phones.size() + v3->PhoneNumber.size());
  for (const gpxx3::PhoneNumber_t& phone : v3->PhoneNumber) {
    glo::Optional_t<gdb::String_t> category;
    if (phone.Category.IsSet()) category = phone.Category.Get().Get();
    contact.phones.emplace_back(phone.Get(), category);
  }
}

// One linked file by its extension; folders are taken apart by the caller.
void TakeLinkedFile(const std::wstring& path, LinkedFiles_t& files, VlxFile_t::Group_t& group) {
  if (IsBmpFile(path)) {
    AssignSymbolId(group.symbols, files.symbol, group.key, path, std::wstring());
  } else if (IsMp3File(path) || IsWavFile(path)) {
    AssignLinkedSoundId(path, group.sounds, files.sound, files.audioKind);
  } else if (IsJpgFile(path)) {
    files.images.push_back(path);
  }
}

void GatherLinkedFiles(const std::vector<std::wstring>& links, const FileContext_t& context, LinkedFiles_t& files,
                       VlxFile_t::Group_t& group) {
  try {
    for (std::wstring link : links) {
      if (!link.empty() && link.back() == L'/') link.pop_back();
      const std::wstring path = ResolveLinkPath(link, context.directory);
      if (path.empty()) continue;
      const win::FoundFile_t found(path);
      if (!found.IsValid()) continue;
      if (!found.IsDirectory()) {
        TakeLinkedFile(path, files, group);
        continue;
      }
      for (win::FoundFile_t entry(path + L"/*"); entry.IsValid(); entry.Next()) {
        if (!entry.IsDirectory()) TakeLinkedFile(path + L"/" + entry.GetName(), files, group);
      }
    }
  } catch (const win::FileError_t&) {
    // What was gathered before the failure stays with the point.
  }
}

// What a waypoint brings by itself, before the file and the group have a say.
struct WaypointData_t {
  std::wstring name;
  geo::Position_t position;
  std::wstring comment;
  glo::Optional_t<std::wstring> description;
  std::vector<std::wstring> links;  // as written
  ContactData_t contact;
  glo::Optional_t<double> proximity;
};

std::vector<std::wstring> GetLinks(gpx11::wptType& wpt) {
  std::vector<std::wstring> links;
  for (gpx11::linkType& link : wpt.link) links.push_back(std::move(link.href.Get()));
  return links;
}

std::vector<std::wstring> GetLinks(gpx10::Wpt_t& wpt) {
  if (!wpt.url.IsSet()) return {};
  return {std::move(wpt.url.Get().Get())};
}

// The binding is used up: its texts move into the point.
template <typename Waypoint>
WaypointData_t ReadWaypoint(Waypoint wpt) {
  WaypointData_t data;
  data.name = wpt.name.IsSet() ? std::move(wpt.name.Get().Get()) : std::wstring(L"POI");
  data.position.SetLatitudeDegrees(wpt.lat.Get());
  data.position.SetLongitudeDegrees(wpt.lon.Get());
  if (wpt.ele.IsSet()) data.position.SetAltitude(wpt.ele.Get().Get());
  if (wpt.cmt.IsSet()) {
    data.comment = std::move(wpt.cmt.Get().Get());
    if (wpt.desc.IsSet()) data.description = std::move(wpt.desc.Get().Get());
  } else if (wpt.desc.IsSet()) {
    data.comment = std::move(wpt.desc.Get().Get());
  }
  data.links = GetLinks(wpt);
  ReadWaypointExtensions(GetExtensionElements(wpt), data.contact, data.proximity);
  return data;
}

void AddWaypoint(WaypointData_t&& data, const FileContext_t& context, VlxFile_t::Group_t& group) {
  std::wstring& name = data.name;
  const glo::Optional_t<double>& proximity = data.proximity;

  LinkedFiles_t files;
  files.symbol = group.fileSymbol;
  files.audioKind = context.audioKind;
  std::vector<std::wstring> links;
  links.reserve(data.links.size());
  for (const std::wstring& link : data.links) links.push_back(xml::UriToPath(link, context.codePage));
  GatherLinkedFiles(links, context, files, group);

  const glo::Optional_t<AlertInfo_t>& fileAlert = *context.alert;
  glo::Optional_t<AlertInfo_t> own;
  if (const double speed = TakeSpeedFromName(name); speed > 0) {
    AlertInfo_t alert;
    alert.distance = proximity.IsSet() ? proximity.Get() : AlertDistanceForSpeed(speed);
    alert.speed = speed;
    alert.soundId = files.sound.IsSet() ? files.sound : group.fileSound;
    alert.kind = files.audioKind;
    own = alert;
  }
  if (!own.IsSet() && (proximity.IsSet() || files.audioKind == 2)) {
    AlertInfo_t alert;
    alert.speed = fileAlert.IsSet() ? fileAlert.Get().speed : 0;
    if (proximity.IsSet()) {
      alert.distance = proximity.Get();
    } else {
      alert.distance = fileAlert.IsSet() ? fileAlert.Get().distance : DefaultAlertDistance();
    }
    alert.soundId = files.sound.IsSet() ? files.sound : group.fileSound;
    alert.kind = files.audioKind;
    own = alert;
  }
  group.points.Add(POI_t(data.position, std::move(name), files.symbol, own.IsSet() ? own : fileAlert,
                         std::move(data.comment), group.fileCategory, std::move(files.images), std::move(data.contact),
                         std::move(data.description)));
}

// Each waypoint goes to the group as soon as it has been read and checked;
// routes, tracks and the rest of the document are checked but not kept.
class WaypointReader_t : public xml::RecordHandler_t {
 public:
  WaypointReader_t(const xml::IStream_t& stream, const glo::Optional_t<int>& codePage, FileContext_t& context,
                   VlxFile_t::Group_t& group, std::function<void()> onStart)
      : m_stream(stream), m_codePage(codePage), m_context(context), m_group(group), m_onStart(std::move(onStart)) {}

  // The root is told apart as the registered factories would build it.
  bool OnRoot(const xml::SaxElement_t& root) override {
    // A file without a root element is no XML: the CSV reader starts it.
    m_onStart();
    m_started = true;
    const std::wstring name = root.GetLocalName();
    const std::wstring uri = xml::ToWString(root.GetNamespaceUri().c_str());
    if (uri == gpx10::NamespaceUri() && name == gpx10::Gpx_t::ElementName()) {
      m_version = 10;
    } else if (uri == gpx11::NamespaceUri() && name == gpx11::gpxType::ElementName()) {
      m_version = 11;
    } else {
      m_otherRoot = win::ResString_t(kOtherRoot, GLO_HERE).Format({name, uri}, GLO_HERE);
      return false;
    }
    if (m_codePage.IsSet()) m_context.codePage = m_codePage.Get();
    return true;
  }

  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    if (m_group.cancel != nullptr) m_group.cancel->Check(GLO_HERE);
    if (!xml::IsChildNamed(root, record, L"wpt")) return;
    if (m_version == 10) {
      AddWaypoint(ReadWaypoint(gpx10::Wpt_t(&record, m_stream)), m_context, m_group);
    } else {
      AddWaypoint(ReadWaypoint(gpx11::wptType(&record, m_stream)), m_context, m_group);
    }
  }

  std::vector<RepeatedRecords_t> GetRepeatedRecords() const override { return gpx::RepeatedRecords(); }

  // Routes, tracks and the rest are checked as they stream and never held:
  // a track log beside the points may be far larger than they are.
  bool Wants(const xml::SaxElement_t& root, const xml::SaxElement_t& record) const override {
    return xml::IsChildNamed(root, record, L"wpt");
  }
  // A cancel ends the read inside a long track too.
  void CheckContinue() const override {
    if (m_group.cancel != nullptr) m_group.cancel->Check(GLO_HERE);
  }

  // Waypoints are bound and read where the read in pieces checked them;
  // the root tells the version, as OnRoot will.
  std::shared_ptr<void> Bind(const xml::SaxElement_t& root, const xml::SaxElement_t& record) const override {
    if (!xml::IsChildNamed(root, record, L"wpt")) return nullptr;
    // Told in place: this runs once a waypoint.
    const std::u16string_view uri = root.GetNamespaceUri();
    const auto is = [&](const std::wstring& other) {
      return uri.size() == other.size() && std::equal(uri.begin(), uri.end(), other.begin(), [](char16_t a, wchar_t b) {
               return static_cast<wchar_t>(a) == b;
             });
    };
    if (is(gpx11::NamespaceUri())) {
      return std::make_shared<Bound_t>(Bound_t{11, ReadWaypoint(gpx11::wptType(&record, m_stream))});
    }
    if (is(gpx10::NamespaceUri())) {
      return std::make_shared<Bound_t>(Bound_t{10, ReadWaypoint(gpx10::Wpt_t(&record, m_stream))});
    }
    return nullptr;
  }

  // Bind and OnRoot read the version off the same root, so what was bound
  // is always of the version read.
  void OnBoundRecord(const xml::SaxElement_t& root, const xml::SaxElement_t* record,
                     std::shared_ptr<void> bound) override {
    Bound_t* value = static_cast<Bound_t*>(bound.get());
    if (value == nullptr) {
      if (record != nullptr) OnRecord(root, *record);
      return;
    }
    glo::Assert(value->version == m_version, GLO_HERE);
    if (m_group.cancel != nullptr) m_group.cancel->Check(GLO_HERE);
    AddWaypoint(std::move(value->waypoint), m_context, m_group);
  }

  bool IsGpx() const { return m_version != 0; }
  bool HasStarted() const { return m_started; }
  // What the root of a document of another kind is, in words.
  const std::wstring& GetOtherRoot() const { return m_otherRoot; }

 private:
  struct Bound_t {
    int version;
    WaypointData_t waypoint;
  };

  const xml::IStream_t& m_stream;
  const glo::Optional_t<int>& m_codePage;
  FileContext_t& m_context;
  VlxFile_t::Group_t& m_group;
  std::function<void()> m_onStart;
  int m_version = 0;
  bool m_started = false;
  std::wstring m_otherRoot;
};

// What the parser found first, with its line where it knows it.
std::wstring InvalidReason(const xml::Exception_t& error) {
  const auto* parse = dynamic_cast<const xml::ParseError_t*>(&error);
  if (parse == nullptr || parse->GetText().empty()) return {};
  if (parse->GetDocumentLine() == 0) return parse->GetText();
  return win::ResString_t(11331, GLO_HERE).Format({std::to_wstring(parse->GetDocumentLine()), parse->GetText()},
                                                 GLO_HERE);
}

std::wstring ChangedReason() { return win::ResString_t(11332, GLO_HERE).Get(); }

// The start of a file as markup is read: a character of ASCII as itself,
// any other as one that markup is never made of, and '\0' past the end.
// UTF-8 and the single-byte encodings hold markup as the same bytes; UTF-16
// holds it in units of two, with or without a mark. Read a block at a time,
// so that markup behind comments of any length is reached holding no more
// than a block.
class MarkupText_t {
 public:
  MarkupText_t(const win::InputHandle_t& input, const Cancel_t* cancel) : m_input(input), m_cancel(cancel) {
    Read();
    const auto byte = [&](std::size_t i) { return i < m_raw.size() ? static_cast<unsigned char>(m_raw[i]) : 0u; };
    const std::string_view raw(m_raw);
    std::size_t mark = 0;
    if (raw.starts_with("\xEF\xBB\xBF")) {
      mark = 3;
    } else if (raw.starts_with("\xFF\xFE") || (raw.size() >= 2 && byte(0) != 0 && byte(1) == 0)) {
      mark = raw.starts_with("\xFF\xFE") ? 2 : 0;
      m_width = 2;
    } else if (raw.starts_with("\xFE\xFF") || (raw.size() >= 2 && byte(0) == 0 && byte(1) != 0)) {
      mark = raw.starts_with("\xFE\xFF") ? 2 : 0;
      m_width = 2;
      m_bigEndian = true;
    }
    m_raw.erase(0, mark);
    Decode();
  }

  // The character at i. Looking back is for a few characters only: text
  // further behind the last one asked for may be let go.
  char At(std::size_t i) {
    while (i >= m_base + m_text.size()) {
      Drop(i > kLookBack ? i - kLookBack : 0);
      if (!Read()) return '\0';
      Decode();
    }
    return m_text[i - m_base];
  }
  bool Is(std::size_t i, std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (At(i + k) != word[k]) return false;
    }
    return true;
  }
  // Where word next stands from i on, or npos when the file ends first. The
  // text before i is let go.
  std::size_t Find(std::string_view word, std::size_t i) {
    for (;;) {
      const std::size_t at = m_text.find(word, i - m_base);
      if (at != std::string::npos) return m_base + at;
      // Only the end that may begin the word is kept.
      i = std::max(i, m_base + m_text.size() - std::min(m_text.size(), word.size() - 1));
      Drop(i);
      if (!Read()) return std::string::npos;
      Decode();
    }
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  static constexpr std::size_t kLookBack = 16;

  // Lets the text before the character at i go.
  void Drop(std::size_t i) {
    const std::size_t drop = std::min(m_text.size(), i > m_base ? i - m_base : 0);
    m_text.erase(0, drop);
    m_base += drop;
  }

  bool Read() {
    if (m_cancel != nullptr) m_cancel->Check(GLO_HERE);
    const std::size_t held = m_raw.size();
    m_raw.resize(held + kBlock);
    const std::size_t got = m_input.ReadAt(m_raw.data() + held, kBlock, m_offset);
    m_raw.resize(held + got);
    m_offset += got;
    return got > 0;
  }
  void Decode() {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(m_raw[i]); };
    std::size_t i = 0;
    for (; i + m_width <= m_raw.size(); i += m_width) {
      const unsigned unit =
          m_width == 1 ? byte(i) : m_bigEndian ? (byte(i) << 8 | byte(i + 1)) : (byte(i + 1) << 8 | byte(i));
      m_text += unit != 0 && unit < 0x80 ? static_cast<char>(unit) : '\x7F';
    }
    m_raw.erase(0, i);  // half a unit waits for the next block
  }

  const win::InputHandle_t& m_input;
  const Cancel_t* m_cancel;
  std::uint64_t m_offset = 0;
  std::size_t m_width = 1;
  bool m_bigEndian = false;
  std::string m_raw;   // bytes read and not yet decoded
  std::string m_text;  // the text from m_base on
  std::size_t m_base = 0;
};

// Whether the file begins as an XML document does: behind an optional byte
// order mark and white space, an XML declaration, or a "gpx" root element
// after any comments and processing instructions, however long. Such a file
// that fails to parse is a damaged document, never a point file of another
// kind.
bool BeginsAsXml(const win::InputHandle_t& input, const Cancel_t* cancel) {
  try {
    MarkupText_t text(input, cancel);
    std::size_t pos = 0;
    const auto isBlank = [&](std::size_t i) {
      const char c = text.At(i);
      return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (isBlank(pos)) ++pos;
    if (text.Is(pos, "<?xml") && (text.At(pos + 5) == '\0' || isBlank(pos + 5))) return true;
    for (;;) {
      while (isBlank(pos)) ++pos;
      const bool comment = text.Is(pos, "<!--");
      if (!comment && !text.Is(pos, "<?")) break;
      const std::string_view close = comment ? "-->" : "?>";
      pos = text.Find(close, pos + 2);
      if (pos == std::string::npos) return false;
      pos += close.size();
    }
    if (text.At(pos) != '<') return false;
    std::string name;
    for (std::size_t end = ++pos;; ++end) {
      const char c = text.At(end);
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':')) {
        if (!(c == '\0' || isBlank(end) || c == '>' || c == '/')) return false;
        break;
      }
      // A name longer than any prefix and "gpx" is none of ours.
      if (name.size() > 1024) return false;
      name += c;
    }
    const std::size_t colon = name.rfind(':');
    return std::string_view(name).substr(colon == std::string::npos ? 0 : colon + 1) == "gpx";
  } catch (const win::FileError_t&) {
    return false;
  }
}

// The file goes to the CSV reader. When the GPX road had already started it
// and found the category table full, the user has had the warning, and a
// point file there ends the build.
bool NotXml(const InputFile_t& file, const VlxFile_t::Group_t& group, bool started) {
  const std::size_t slash = file.path.find(L'/');
  const bool inSubFolder = slash != std::wstring::npos && slash > 0;
  if (started && inSubFolder && !group.fileCategory.IsSet()) throw glo::Terminate_t(GLO_HERE);
  return false;
}

}  // namespace

bool VlxFile_t::ReadGpxFile(const InputFile_t& file, const std::shared_ptr<const win::InputHandle_t>& input,
                            const glo::Optional_t<AlertInfo_t>& fileAlert, std::int32_t audioKind, Group_t& group) {
  FileContext_t context;
  context.directory = Registry_t::Instance().GetDirectoryValue().Get();
  context.alert = &fileAlert;
  context.audioKind = audioKind;
  const std::wstring full = context.directory + L"/" + file.path;

  // The validated read is also the test whether the file is XML at all (a
  // well-formedness pass first would read every file twice); only a file
  // that fails, or has a root of another kind, is looked at again.
  //
  // A file that turns out invalid halfway takes back what its first points
  // brought, so that it adds nothing, as if it had been checked whole first.
  std::size_t pointCount = 0;
  IdTable_t symbols;
  IdTable_t sounds;
  const auto start = [&] {
    // A full category table leaves this file's points without a category.
    StartFile(file, group, false);
    pointCount = group.points.size();
    symbols = group.symbols;
    sounds = group.sounds;
  };
  bool isGpx = false;
  bool started = false;
  std::wstring otherRoot;
  xml::IFileStream_t stream(input, {});
  try {
    stream.AddSchemas(gpx10::GetSchemaMap(gpx10::kXsdResourceId));
    stream.AddSchemas(gpx11::GetSchemaMap(gpx11::kXsdResourceId));
    stream.AddSchemas(gpxx2::GetSchemaMap(gpxx2::kXsdResourceId));
    stream.AddSchemas(gpxx3::GetSchemaMap(gpxx3::kXsdResourceId));
    glo::Optional_t<int> codePage;
    WaypointReader_t reader(stream, codePage, context, group, start);
    try {
      stream.ReadRecords(reader, codePage);
    } catch (const xml::Exception_t&) {
      started = reader.HasStarted();
      throw;
    }
    isGpx = reader.IsGpx();
    started = reader.HasStarted();
    otherRoot = reader.GetOtherRoot();
  } catch (const xml::Exception_t& error) {
    if (started) {
      group.points.Truncate(pointCount);
      group.symbols = symbols;
      group.sounds = sounds;
    }
    // A refused document is XML as far as it was read; reading the rest to
    // make sure would cost what the refusal saved.
    const bool refused = dynamic_cast<const xml::RefusedDocument_t*>(&error) != nullptr;
    if (!refused && !BeginsAsXml(*input, group.cancel) && !xml::IsXmlFile(stream)) return NotXml(file, group, started);
    // Written meanwhile, also while the look at the rest read it: what the
    // parser found may come of that.
    AskContinueAfterInvalidFile(full, input->HasChanged() ? ChangedReason() : InvalidReason(error));
    return true;
  }
  // A well-formed document of another kind (an extension element on its
  // own, say) is the user's file, not a fault of the program. The read
  // stopped at its root, so whether the rest is XML is still open.
  if (!isGpx) {
    if (!BeginsAsXml(*input, group.cancel) && !xml::IsXmlFile(stream)) return NotXml(file, group, started);
    AskContinueAfterInvalidFile(full, input->HasChanged() ? ChangedReason() : otherRoot);
  }
  return true;
}

}  // namespace poi
