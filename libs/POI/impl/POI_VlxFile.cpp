#include "POI_VlxFile.h"

#include "AFX_MessageBox.h"
#include "GLO_Char.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "POI_Alert.h"
#include "POI_Build.h"
#include "POI_Csv.h"
#include "POI_FileWriter.h"
#include "POI_Registry.h"
#include "POI_SendFunctions.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"
#include "WIN_InputFile.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "XML_Bounds.h"
#include "XML_IStream.h"
#include "syserr.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace poi {

namespace {

// A CSV point file beyond this is not read (one that grows past it while it
// is read ends there): the bound the program has always had.
constexpr std::uint64_t kPointFileLimit = 256u << 20;

constexpr std::uint32_t kSaveFailed = 11330;
constexpr std::uint32_t kUnreadable = 11312;
constexpr std::uint32_t kChangedWhileRead = 11332;
constexpr std::uint32_t kLineNumbered = 11331;
constexpr std::uint32_t kRecordTooLong = 11333;
constexpr std::uint32_t kTooFewFields = 11334;
constexpr std::uint32_t kNoLongitude = 11335;
constexpr std::uint32_t kNoLatitude = 11336;
constexpr std::uint32_t kLatitudeBeyond = 11337;
constexpr std::uint32_t kHoldsNul = 11338;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::uint32_t kUtf8CodePage = 65001;

std::wstring WithoutLineEnd(std::wstring text) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text;
}

bool Contains(const std::wstring& text, const std::wstring& word) { return text.find(word) != std::wstring::npos; }

// The folder part of a relative path: the text before its first slash,
// unless the slash comes first.
std::wstring FolderPart(const std::wstring& relative) {
  const std::size_t slash = relative.find(L'/');
  return slash != std::wstring::npos && slash > 0 ? relative.substr(0, slash) : std::wstring();
}

// The lines of an open file, read from its start a block at a time, so that
// no more than a block and the longest line are held. Lines end at CR, LF
// or a CR LF pair. The end of the file, a read failure, the file's bound
// and a line longer than the caller takes all end the lines the same way;
// HasFailed tells a read failure, IsTooLong a line too long.
class LineReader_t {
 public:
  explicit LineReader_t(const win::InputHandle_t& file) : m_file(file) {}

  // The next line, when it holds at most limit bytes (its end not counted);
  // a longer one is read no further than a block past that.
  bool Next(std::string& line, std::size_t limit) {
    std::size_t end = std::string::npos;
    for (std::size_t scanned = 0;;) {
      end = m_bytes.find_first_of("\r\n", m_pos + scanned);
      // A CR at the end of what is held may be half of a CR LF pair.
      const bool sure = end != std::string::npos && (m_bytes[end] == '\n' || end + 1 < m_bytes.size());
      scanned = (end != std::string::npos ? end : m_bytes.size()) - m_pos;
      if (scanned > limit) {
        m_tooLong = true;
        return false;
      }
      if (sure || m_end) break;
      Fill();
    }
    if (m_pos >= m_bytes.size()) return false;
    line.assign(m_bytes, m_pos, end == std::string::npos ? std::string::npos : end - m_pos);
    if (end == std::string::npos) {
      m_pos = m_bytes.size();
    } else {
      m_pos = end + ((m_bytes[end] == '\r' && end + 1 < m_bytes.size() && m_bytes[end + 1] == '\n') ? 2 : 1);
    }
    return true;
  }

  // Skips the text where the file begins with it; true when it did.
  bool Skip(std::string_view text) {
    while (m_bytes.size() - m_pos < text.size() && Fill()) {
    }
    if (std::string_view(m_bytes).substr(m_pos, text.size()) != text) return false;
    m_pos += text.size();
    return true;
  }

  // Whether a further line follows, however short.
  bool HasMore() {
    while (m_pos >= m_bytes.size() && Fill()) {
    }
    return m_pos < m_bytes.size();
  }

  bool HasFailed() const { return m_failed; }
  bool IsTooLong() const { return m_tooLong; }

 private:
  // More bytes after those held; what was handed on goes first.
  bool Fill() {
    if (m_end) return false;
    m_bytes.erase(0, m_pos);
    m_pos = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, kPointFileLimit - m_offset));
    const std::size_t old = m_bytes.size();
    m_bytes.resize(old + want);
    std::size_t got = 0;
    try {
      got = m_file.ReadAt(m_bytes.data() + old, want, m_offset);
    } catch (const win::FileError_t&) {
      m_failed = true;
    }
    m_bytes.resize(old + got);
    m_offset += got;
    m_end = got == 0;
    return !m_end;
  }

  static constexpr std::size_t kBlock = 64 * 1024;
  const win::InputHandle_t& m_file;
  std::string m_bytes;
  std::size_t m_pos = 0;
  std::uint64_t m_offset = 0;  // in the file, of the end of m_bytes
  bool m_end = false;
  bool m_failed = false;
  bool m_tooLong = false;
};

// Whether the bytes are UTF-8 as the standard has it (no overlong forms,
// surrogates or values beyond U+10FFFF).
bool IsUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length || p[i + 1] < low || p[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

InputFile_t DefaultInputFile(const std::wstring& relativePath) {
  static const std::wstring redlight = win::ResString_t(11307, GLO_HERE).Get();
  static const std::wstring cameraWords[] = {win::ResString_t(11308, GLO_HERE).Get(),
                                             win::ResString_t(11309, GLO_HERE).Get(),
                                             win::ResString_t(11310, GLO_HERE).Get()};
  InputFile_t file;
  file.path = relativePath;
  const std::wstring upper = glo::ToUpper(relativePath, win::GetUserLocale());
  if (Contains(upper, L"REDLIGHT") || Contains(upper, redlight)) {
    file.hasAlerts = true;
    file.alertKind = 1;
    file.alertDistance = DefaultAlertDistance();
    return file;
  }
  const double speed = ReadSpeedFromText(upper, 0);
  if (IsUsableSpeed(speed)) {
    file.hasAlerts = true;
    file.alertKind = 0;
    file.alertSpeed = speed;
    file.alertDistance = AlertDistanceForSpeed(speed);
    return file;
  }
  bool camera = false;
  for (const wchar_t* word : {L"GATSO", L"SPECS", L"SPEED", L"CAMERA", L"MOBILE", L"SAFETY"}) {
    camera = camera || Contains(upper, word);
  }
  for (const std::wstring& word : cameraWords) camera = camera || Contains(upper, word);
  if (camera) {
    file.hasAlerts = true;
    file.alertKind = 0;
    file.alertDistance = AlertDistanceForSpeed(kCameraSpeed);
  }
  return file;
}

VlxFile_t::VlxFile_t() = default;

VlxFile_t::~VlxFile_t() = default;

void VlxFile_t::ReleaseBuiltFile() { m_built = glo::SmartPtr_t<win::SmartTempFile_t>(); }

namespace {

// The built file goes at the end of the scope that delivers it, however
// that ends: no copy of the points stays behind a save or a send.
template <typename Release>
class AtScopeEnd_t {
 public:
  explicit AtScopeEnd_t(Release release) : m_release(std::move(release)) {}
  ~AtScopeEnd_t() { m_release(); }
  AtScopeEnd_t(const AtScopeEnd_t&) = delete;
  AtScopeEnd_t& operator=(const AtScopeEnd_t&) = delete;

 private:
  Release m_release;
};

}  // namespace

void VlxFile_t::SetInputFolder(const std::wstring& folder) {
  glo::Assert(!folder.empty(), GLO_HERE);
  SetInputFolder(folder, FindInputFiles(folder));
}

std::vector<std::wstring> VlxFile_t::FindInputFiles(const std::wstring& folder) {
  glo::Assert(!folder.empty(), GLO_HERE);
  std::vector<std::wstring> found;
  const auto offer = [&found](const std::wstring& relative) {
    if (IsPoiInputFile(relative)) found.push_back(relative);
  };
  try {
    for (win::FoundFile_t entry(folder + L"/*"); entry.IsValid(); entry.Next()) {
      const std::wstring& name = entry.GetName();
      if (!entry.IsDirectory()) {
        offer(name);
        continue;
      }
      if (name == L"." || name == L"..") continue;
      try {
        for (win::FoundFile_t inner(folder + L"/" + name + L"/*"); inner.IsValid(); inner.Next()) {
          offer(name + L"/" + inner.GetName());
        }
      } catch (const win::Error_t&) {
        // A sub-folder that cannot be searched ends its own scan only.
      }
    }
  } catch (const win::Error_t&) {
  }
  return found;
}

void VlxFile_t::SetInputFolder(const std::wstring& folder, const std::vector<std::wstring>& found) {
  glo::Assert(!folder.empty(), GLO_HERE);
  m_files.clear();
  for (const std::wstring& relative : found) m_files.push_back(DefaultInputFile(relative));
  if (!m_files.empty()) Registry_t::Instance().GetDirectoryValue().Set(folder);
}

void VlxFile_t::Build() {
  ReleaseBuiltFile();
  m_groups.clear();
  try {
    BuildGroups();
    if (m_groups.empty()) throw glo::InvalidInput_t(win::ResString_t(11305, GLO_HERE).Get(), GLO_HERE);
    std::vector<PoiDb_t*> groups;
    for (const auto& g : m_groups) groups.push_back(g.get());
    m_built = new win::SmartTempFile_t(win::own_temp::kBuiltPoi);
    FileWriter_t(groups, &m_cancel).Write(m_built->GetName());
  } catch (const glo::Terminate_t&) {
    // Nothing half-built stays to be saved or sent.
    ReleaseBuiltFile();
    if (m_cancel.IsSet()) m_groups.clear();
    throw;
  } catch (...) {
    ReleaseBuiltFile();
    throw;
  }
}

void VlxFile_t::BuildGroups() {
  Group_t group;
  group.cancel = &m_cancel;
  const std::wstring directory = Registry_t::Instance().GetDirectoryValue().Get();
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    m_cancel.Check(GLO_HERE);
    const InputFile_t& file = m_files[i];
    if (!file.ignore) {
      const std::wstring full = directory + L"/" + file.path;
      const std::wstring base = full.substr(0, full.rfind(L'.'));
      group.fileSound.Reset();
      if (!AssignSoundId(base + L".wav", group.sounds, group.fileSound)) {
        AssignSoundId(base + L".mp3", group.sounds, group.fileSound);
      }
      const std::int32_t audioKind = Contains(base, L"Wayteller") ? 2 : 1;
      glo::Optional_t<AlertInfo_t> fileAlert;
      if (file.hasAlerts || audioKind == 2) {
        AlertInfo_t alert;
        if (file.alertKind == 1) {
          alert.distance = file.alertDistance;
        } else {
          alert.distance = AlertDistanceForSpeed(file.alertSpeed);
          alert.speed = file.alertSpeed;
        }
        alert.soundId = group.fileSound;
        alert.kind = audioKind;
        fileAlert = alert;
      }
      // One open file serves every look at it: a file saved under its name
      // meanwhile is not this build's to read.
      std::shared_ptr<const win::InputHandle_t> input;
      try {
        input = m_openInput ? m_openInput(full, xml::kDocumentLimit)
                            : std::make_shared<const win::InputHandle_t>(full, xml::kDocumentLimit);
      } catch (const win::FileError_t&) {
        afx::MessageBoxOk(win::ResString_t(kUnreadable, GLO_HERE).Format(full, GLO_HERE));
      }
      if (input != nullptr && !ReadGpxFile(file, input, fileAlert, audioKind, group)) {
        ReadCsvFile(file, *input, fileAlert, audioKind, group);
      }
    }
    const std::wstring next = i + 1 < m_files.size() ? m_files[i + 1].path : std::wstring();
    if (FolderPart(next) != group.key) {
      if (!group.points.empty()) {
        m_cancel.Check(GLO_HERE);
        m_groups.push_back(std::make_unique<PoiDb_t>(group.key, group.points, group.sounds, group.categories,
                                                     group.symbols));
      }
      const std::wstring key = group.key;
      group = Group_t();
      group.key = key;
      group.cancel = &m_cancel;
    }
  }
}

namespace {

// The message names the user's file, never the name the copy had while it
// was written.
void TellSaveFailed(const std::wstring& outputPath, const win::Error_t& e) {
  afx::MessageBox(
      win::ResString_t(kSaveFailed, GLO_HERE).Format({outputPath, WithoutLineEnd(e.SystemMessage())}, GLO_HERE),
      afx::MB_OK | afx::MB_ICONWARNING);
}

}  // namespace

bool VlxFile_t::SaveToFolder(const std::wstring& outputPath) {
  glo::Assert(static_cast<bool>(m_built), GLO_HERE);
  const AtScopeEnd_t release([this] { ReleaseBuiltFile(); });
  // The built file goes as soon as it is read, before the user hears how the
  // save ended: the box waits on the user while the save's thread holds on,
  // and the copy of every point would stay in memory all that time.
  const std::wstring built = m_built->GetName();
  try {
    return SaveToFile(built, outputPath, &m_cancel, [this] { ReleaseBuiltFile(); });
  } catch (const glo::Terminate_t&) {
    if (!m_cancel.IsSet()) throw;
    return false;  // the wizard is ending: nothing to tell
  } catch (const win::Error_t& e) {
    // A folder the user cannot write to is an ordinary failure: the old file
    // stays (the copy only replaces it once complete) and the user may pick
    // another folder.
    ReleaseBuiltFile();
    TellSaveFailed(outputPath, e);
    return false;
  }
}

bool VlxFile_t::CanSaveTo(const std::wstring& outputPath) const {
  try {
    CheckSaveTo(outputPath);
    return true;
  } catch (const win::Error_t& e) {
    TellSaveFailed(outputPath, e);
    return false;
  }
}

void VlxFile_t::TellCannotSave(const std::wstring& outputPath, const win::Error_t& e) { TellSaveFailed(outputPath, e); }

void VlxFile_t::CheckSaveTo(const std::wstring& outputPath) {
  // The save's own first step, its copy made beside the file; and the
  // rename that ends it replaces a file, never a folder.
  const win::SiblingTempFile_t probe(outputPath);
  const std::string path = win::FileSystemPath(outputPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    syserr::SetLastErrorFromErrno();
    throw win::FileError_t(GLO_HERE, outputPath);
  }
  // In a folder with the sticky bit (a shared one) a file there may be
  // replaced only by its owner, the folder's owner or root.
  struct stat folder {};
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const uid_t me = ::geteuid();
  if (::lstat(path.c_str(), &st) == 0 && ::stat(parent.c_str(), &folder) == 0 &&
      (folder.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && folder.st_uid != me) {
    errno = EPERM;
    syserr::SetLastErrorFromErrno();
    throw win::FileError_t(GLO_HERE, outputPath);
  }
}

Delivery_t::Delivery_t(glo::SmartPtr_t<win::SmartTempFile_t> file, std::unique_ptr<UnitWrite_t> write, bool removal)
    : m_file(std::move(file)), m_write(std::move(write)), m_removal(removal) {
  glo::Assert(static_cast<bool>(m_file) && m_write != nullptr, GLO_HERE);
}

Delivery_t::~Delivery_t() = default;

const std::wstring& Delivery_t::GetUnit() const { return m_write->GetUnit(); }

std::shared_ptr<const std::atomic<bool>> Delivery_t::GetErased() const { return m_write->GetErased(); }

bool Delivery_t::Run(const Cancel_t* cancel) {
  const AtScopeEnd_t release([this] { m_file = glo::SmartPtr_t<win::SmartTempFile_t>(); });
  const std::wstring path = m_file->GetName();
  if (m_removal) return m_write->Remove(path, cancel);
  // As a save's: a send that fails has removed the built file before it is told.
  return m_write->Send(path, cancel, [this] { m_file = glo::SmartPtr_t<win::SmartTempFile_t>(); });
}

namespace {

// What the installed POIs give way to: a POI file that holds none, the
// header and end records the writer makes for an empty group list. The
// built file is no such file: empty before a build (a file of 0 bytes on
// the unit), the last build's points after one.
glo::SmartPtr_t<win::SmartTempFile_t> EmptyPoiFile() {
  const glo::SmartPtr_t<win::SmartTempFile_t> empty(new win::SmartTempFile_t(win::own_temp::kBuiltPoi));
  const std::vector<PoiDb_t*> none;
  FileWriter_t(none).Write(empty->GetName());
  return empty;
}

}  // namespace

bool VlxFile_t::Deliver(glo::SmartPtr_t<win::SmartTempFile_t> file, gdx::Device_t& device, bool removal,
                        const RunDelivery_t& run) {
  const std::wstring path = file->GetName();
  // The write made from the unit here becomes a delivery that holds the
  // file; nothing else keeps it from then on.
  const RunWrite_t runWrite = [&](std::unique_ptr<UnitWrite_t> write) {
    auto delivery = std::make_unique<Delivery_t>(std::move(file), std::move(write), removal);
    if (run) return run(std::move(delivery));
    return delivery->Run(&m_cancel);
  };
  if (removal) return poi::RemoveFromDevice(path, device, &m_cancel, runWrite);
  return poi::SendToDevice(path, device, {}, &m_cancel, runWrite);
}

bool VlxFile_t::SendToDevice(gdx::Device_t& device, const RunDelivery_t& run) {
  glo::Assert(static_cast<bool>(m_built), GLO_HERE);
  glo::SmartPtr_t<win::SmartTempFile_t> built = m_built;
  ReleaseBuiltFile();
  return Deliver(std::move(built), device, false, run);
}

bool VlxFile_t::RemoveFromDevice(gdx::Device_t& device, const RunDelivery_t& run) {
  return Deliver(EmptyPoiFile(), device, true, run);
}

bool VlxFile_t::BuildAndSend(gdx::Device_t& device, const std::wstring& folder, std::wstring& resultText) {
  const AtScopeEnd_t release([this] { ReleaseBuiltFile(); });
  SetInputFolder(folder);
  try {
    Build();
  } catch (const FileWriterError_t&) {
    afx::MessageBoxOk(win::ResString_t(11300, GLO_HERE).Get());
    return false;
  } catch (const glo::InvalidInput_t&) {
    afx::MessageBoxOk(win::ResString_t(11324, GLO_HERE).Get());
    return false;
  }
  if (!SendToDevice(device)) return false;
  resultText = GetResultText(device, GetPoiCount());
  return true;
}

std::int32_t VlxFile_t::GetPoiCount() const {
  std::int32_t count = 0;
  for (const auto& g : m_groups) {
    glo::Assert(g != nullptr, GLO_HERE);
    count += static_cast<std::int32_t>(g->GetIndex().CountItems());
  }
  return count;
}

void VlxFile_t::StartFile(const InputFile_t& file, Group_t& group, bool categoryRequired) {
  const std::wstring directory = Registry_t::Instance().GetDirectoryValue().Get();
  const std::wstring& rel = file.path;
  group.key = rel.substr(0, rel.rfind(L'.'));
  group.fileCategory.Reset();
  group.fileSymbol.Reset();
  std::wstring subFolderBitmap;
  const std::size_t slash = rel.find(L'/');
  if (slash != std::wstring::npos && slash > 0) {
    const std::wstring category = group.key.substr(slash + 1);
    group.key = rel.substr(0, slash);
    AssignCategoryId(category, group.categories, group.fileCategory, directory + L"/" + group.key);
    // The 33rd file of a sub-folder ends the build (after message 11303).
    if (categoryRequired && !group.fileCategory.IsSet()) throw glo::Terminate_t(GLO_HERE);
    subFolderBitmap = directory + L"/" + group.key + L".bmp";
  }
  const std::wstring own = directory + L"/" + rel.substr(0, rel.size() >= 4 ? rel.size() - 4 : 0) + L".bmp";
  AssignSymbolId(group.symbols, group.fileSymbol, group.key, subFolderBitmap, own);
}

void VlxFile_t::ReadCsvFile(const InputFile_t& file, const win::InputHandle_t& input,
                            const glo::Optional_t<AlertInfo_t>& fileAlert, std::int32_t audioKind, Group_t& group) {
  const std::wstring full = Registry_t::Instance().GetDirectoryValue().Get() + L"/" + file.path;
  if (input.GetSize() > kPointFileLimit) {
    afx::MessageBoxOk(win::ResString_t(kUnreadable, GLO_HERE).Format(full, GLO_HERE));
    return;
  }
  StartFile(file, group, true);
  LineReader_t lines(input);
  // A file written while it was read, or one that could not be read to its
  // end, adds nothing: its points may be of two versions, or too few. The
  // user hears why, before whatever the lines would have said.
  // The lines add points only: the file's symbol and sound were taken before.
  const std::size_t pointCount = group.points.size();
  const auto takenBack = [&] {
    const bool changed = input.HasChanged();
    if (!changed && !lines.HasFailed()) return false;
    group.points.Truncate(pointCount);
    if (changed) {
      AskContinueAfterInvalidFile(full, win::ResString_t(kChangedWhileRead, GLO_HERE).Get());
    } else {
      afx::MessageBoxOk(win::ResString_t(kUnreadable, GLO_HERE).Format(full, GLO_HERE));
    }
    return true;
  };
  // A file that begins with the UTF-8 mark says how it is written; any other
  // is in the user's code page, as point files have always been. Behind a
  // mark, a line that is not UTF-8 is in the code page all the same (a file
  // saved with a mark it should not have, or joined from two), and a mark
  // written twice is no text of the first line.
  const bool marked = lines.Skip(kUtf8Mark);
  while (marked && lines.Skip(kUtf8Mark)) m_cancel.Check(GLO_HERE);
  const glo::CodePage_t userCodePage(static_cast<std::uint32_t>(win::GetAnsiCodePage()));
  const glo::CodePage_t utf8(kUtf8CodePage);
  const auto text = [&](const std::string& bytes) {
    return glo::NarrowToWide(bytes, marked && IsUtf8(bytes) ? utf8 : userCodePage);
  };
  std::size_t lineNumber = 0;
  std::size_t pointsFromFile = 0;
  const auto numbered = [](std::size_t recordLine, const std::wstring& text) {
    return win::ResString_t(kLineNumbered, GLO_HERE).Format({std::to_wstring(recordLine), text}, GLO_HERE);
  };
  // A record longer than any point's is read no further: the user hears
  // which, and the file's earlier points stay, as after a bad record.
  const auto refuseLong = [&](std::size_t recordLine) {
    if (takenBack()) return;
    const std::wstring reason =
        numbered(recordLine,
                 win::ResString_t(kRecordTooLong, GLO_HERE).Format(xml::GroupedNumber(kMaxCsvRecordBytes), GLO_HERE));
    if (pointsFromFile > 0) {
      ReportDataFormatError(recordLine, full, reason);
    } else {
      AskContinueAfterInvalidFile(full, reason);
    }
  };
  // The lines refused among the first five before the first point. One
  // whose longitude or latitude is spelled as a coordinate that does not
  // read is a point with a fault, and markup is a damaged document: both are
  // told once the file gives a point, with a question, since the file's
  // points are read on past them. A line of names (column names, units, a
  // title of words) is room for header lines and asks nothing. The question
  // a refused line past the fifth brings names those points and markup and
  // that line; a file that ends with no point at all is told by those points
  // and markup, else by the first refused line past one header.
  struct Refused_t {
    std::wstring reason;
    bool told;  // once the file gives a point
  };
  bool headerSeen = false;
  std::vector<Refused_t> refusedBeforePoints;
  const auto told = [&] {
    std::wstring reasons;
    for (const Refused_t& refused : refusedBeforePoints) {
      if (refused.told) reasons += (reasons.empty() ? L"" : L"\n") + refused.reason;
    }
    return reasons;
  };
  const auto whyNoPoint = [&](const std::wstring& last) {
    const std::wstring reasons = told();
    if (!last.empty()) return reasons.empty() ? last : reasons + L"\n" + last;
    if (!reasons.empty() || refusedBeforePoints.empty()) return reasons;
    return refusedBeforePoints.front().reason;
  };
  const CoordinateSpelling_t spelling(userCodePage);
  std::string bytes;
  CsvRecord_t record;
  bool tooLong = false;
  while (lines.Next(bytes, kMaxCsvRecordBytes)) {
    m_cancel.Check(GLO_HERE);
    const std::size_t recordLine = ++lineNumber;
    const std::wstring line = text(bytes);
    if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
    // A NUL is no text: the POI file would end the name or comment there.
    bool hasNul = bytes.find('\0') != std::string::npos;
    // Each line end inside the record counts as the line feed the record
    // holds for it: a quote followed by nothing but line ends is bounded too.
    std::size_t recordBytes = bytes.size();
    bool complete = record.Start(line);
    while (!complete) {
      m_cancel.Check(GLO_HERE);
      if (recordBytes == kMaxCsvRecordBytes) {
        tooLong = lines.HasMore();
        break;
      }
      ++recordBytes;
      if (!lines.Next(bytes, kMaxCsvRecordBytes - recordBytes)) break;
      ++lineNumber;
      recordBytes += bytes.size();
      hasNul = hasNul || bytes.find('\0') != std::string::npos;
      complete = record.Continue(text(bytes));
    }
    if (tooLong || lines.IsTooLong()) {
      refuseLong(recordLine);
      return;
    }
    const std::vector<std::wstring>& fields = record.GetFields();
    double longitude = 0, latitude = 0;
    const bool longitudeRead = !fields.empty() && ReadCsvCoordinate(fields[0], longitude);
    const bool latitudeRead = fields.size() > 1 && ReadCsvCoordinate(fields[1], latitude);
    geo::Position_t position;
    std::uint32_t fault = 0;
    if (hasNul) {
      fault = kHoldsNul;
    } else if (fields.size() < 3) {
      fault = kTooFewFields;
    } else if (!longitudeRead) {
      fault = kNoLongitude;
    } else if (!latitudeRead) {
      fault = kNoLatitude;
    } else {
      try {
        position.SetLatitudeDegrees(latitude);
        position.SetLongitudeDegrees(longitude);
      } catch (const glo::OutOfRange_t&) {
        fault = kLatitudeBeyond;
      }
    }
    if (fault != 0) {
      if (takenBack()) return;
      const std::wstring reason = numbered(recordLine, win::ResString_t(fault, GLO_HERE).Get());
      if (pointsFromFile > 0) {
        ReportDataFormatError(recordLine, full, reason);
        return;
      }
      if (recordLine >= 1 && recordLine <= 5) {  // room for header lines
        const std::size_t first = line.find_first_not_of(L" \t");
        const bool markup = first != std::wstring::npos && line[first] == L'<';
        const bool point = (!fields.empty() && spelling.IsCoordinate(fields[0])) ||
                           (fields.size() > 1 && spelling.IsCoordinate(fields[1]));
        if (!headerSeen && !markup && !point) {
          headerSeen = true;
        } else {
          refusedBeforePoints.push_back({reason, markup || point});
        }
        continue;
      }
      AskContinueAfterInvalidFile(full, whyNoPoint(reason));
      return;
    }
    if (pointsFromFile == 0) {
      if (const std::wstring reasons = told(); !reasons.empty()) {
        if (takenBack()) return;
        AskContinueAfterInvalidFile(full, reasons);
      }
    }
    std::wstring name = fields[2];
    glo::Optional_t<AlertInfo_t> alert = fileAlert;
    if (const double speed = TakeSpeedFromName(name); speed > 0) {
      AlertInfo_t own;
      own.distance = AlertDistanceForSpeed(speed);
      own.speed = speed;
      own.soundId = group.fileSound;
      own.kind = audioKind;
      alert = own;
    }
    group.points.Add(POI_t(position, std::move(name), group.fileSymbol, alert, fields.size() > 3 ? fields[3] : L"",
                           group.fileCategory, {}, {}, {}));
    ++pointsFromFile;
  }
  if (lines.IsTooLong()) {
    refuseLong(lineNumber + 1);
    return;
  }
  if (takenBack()) return;
  // A file whose every record was refused loses them all: never in silence.
  if (pointsFromFile == 0 && !refusedBeforePoints.empty()) AskContinueAfterInvalidFile(full, whyNoPoint({}));
}

}  // namespace poi
