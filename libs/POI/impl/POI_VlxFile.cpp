#include "POI_VlxFile.h"

#include "AFX_MessageBox.h"
#include "GLO_Char.h"
#include "GLO_Exception.h"
#include "GLO_String.h"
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
#include "XML_IStream.h"
#include "syserr.h"

#include <algorithm>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace poi {

namespace {

// A point file beyond this is not read: as wide text it takes four times
// its size in memory, before its points.
constexpr std::uint64_t kPointFileLimit = 256u << 20;

// The bytes up to the end of the file, a read failure or the bound, which
// all end the reading the same way.
std::string ReadToFailure(const win::Handle_t& input, const std::wstring& path) {
  std::string bytes;
  char block[65536];
  try {
    while (bytes.size() < kPointFileLimit) {
      const std::size_t n = win::ReadInputBytesAt(input, block, sizeof block, bytes.size(), path);
      if (n == 0) break;
      bytes.append(block, std::min<std::size_t>(n, kPointFileLimit - bytes.size()));
    }
  } catch (const win::FileError_t&) {
  }
  return bytes;
}

constexpr std::uint32_t kSaveFailed = 11330;
constexpr std::uint32_t kUnreadable = 11312;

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

// Lines end at CR, LF or a CR LF pair.
class LineReader_t {
 public:
  explicit LineReader_t(std::string bytes) : m_bytes(std::move(bytes)) {}
  bool Next(std::string& line) {
    if (m_pos >= m_bytes.size()) return false;
    const std::size_t end = m_bytes.find_first_of("\r\n", m_pos);
    line = m_bytes.substr(m_pos, end == std::string::npos ? std::string::npos : end - m_pos);
    if (end == std::string::npos) {
      m_pos = m_bytes.size();
    } else {
      m_pos = end + ((m_bytes[end] == '\r' && end + 1 < m_bytes.size() && m_bytes[end + 1] == '\n') ? 2 : 1);
    }
    return true;
  }

 private:
  std::string m_bytes;
  std::size_t m_pos = 0;
};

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

VlxFile_t::VlxFile_t() : m_built(new win::SmartTempFile_t(L"", 0)) {}

VlxFile_t::~VlxFile_t() = default;

void VlxFile_t::SetInputFolder(const std::wstring& folder) {
  glo::Assert(!folder.empty(), GLO_HERE);
  m_files.clear();
  const auto offer = [this](const std::wstring& relative) {
    if (IsPoiInputFile(relative)) m_files.push_back(DefaultInputFile(relative));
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
  if (!m_files.empty()) Registry_t::Instance().GetDirectoryValue().Set(folder);
}

void VlxFile_t::Build() {
  m_groups.clear();
  try {
    BuildGroups();
    if (m_groups.empty()) throw glo::InvalidInput_t(win::ResString_t(11305, GLO_HERE).Get(), GLO_HERE);
    std::vector<PoiDb_t*> groups;
    for (const auto& g : m_groups) groups.push_back(g.get());
    FileWriter_t(groups, &m_cancel).Write(m_built->GetName());
  } catch (const glo::Terminate_t&) {
    if (!m_cancel.IsSet()) throw;
    // Nothing half-built stays to be saved or sent.
    m_groups.clear();
    ::truncate(win::FileSystemPath(m_built->GetName()).c_str(), 0);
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
      win::Handle_t input;
      try {
        input = win::OpenInputFile(full, xml::kDocumentLimit);
      } catch (const win::FileError_t&) {
        afx::MessageBoxOk(win::ResString_t(kUnreadable, GLO_HERE).Format(full, GLO_HERE));
      }
      if (input.IsValid() && !ReadGpxFile(file, input, fileAlert, audioKind, group)) {
        ReadCsvFile(file, input, fileAlert, audioKind, group);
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
  try {
    return SaveToFile(m_built->GetName(), outputPath, &m_cancel);
  } catch (const glo::Terminate_t&) {
    if (!m_cancel.IsSet()) throw;
    return false;  // the wizard is ending: nothing to tell
  } catch (const win::Error_t& e) {
    // A folder the user cannot write to is an ordinary failure: the old file
    // stays (the copy only replaces it once complete) and the user may pick
    // another folder.
    TellSaveFailed(outputPath, e);
    return false;
  }
}

bool VlxFile_t::CanSaveTo(const std::wstring& outputPath) const {
  try {
    // The save's own first step, its copy made beside the file; and the
    // rename that ends it replaces a file, never a folder.
    const win::SiblingTempFile_t probe(outputPath);
    struct stat st {};
    if (::stat(win::FileSystemPath(outputPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      syserr::SetLastErrorFromErrno();
      throw win::FileError_t(GLO_HERE, outputPath);
    }
    return true;
  } catch (const win::Error_t& e) {
    TellSaveFailed(outputPath, e);
    return false;
  }
}

bool VlxFile_t::SendToDevice(gdx::Device_t& device) { return poi::SendToDevice(m_built->GetName(), device); }

bool VlxFile_t::RemoveFromDevice(gdx::Device_t& device) {
  // The installed POIs give way to a POI file that holds none: the header and
  // end records the writer makes for an empty group list. The built file is
  // no such file: empty before a build (a file of 0 bytes on the unit), the
  // last build's points after one.
  const win::SmartTempFile_t empty(L"", 0);
  const std::vector<PoiDb_t*> none;
  FileWriter_t(none).Write(empty.GetName());
  return poi::RemoveFromDevice(empty.GetName(), device);
}

bool VlxFile_t::BuildAndSend(gdx::Device_t& device, const std::wstring& folder, std::wstring& resultText) {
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

void VlxFile_t::ReadCsvFile(const InputFile_t& file, const win::Handle_t& input,
                            const glo::Optional_t<AlertInfo_t>& fileAlert, std::int32_t audioKind, Group_t& group) {
  const std::wstring full = Registry_t::Instance().GetDirectoryValue().Get() + L"/" + file.path;
  bool tooLarge = true;
  try {
    tooLarge = win::GetFileVersion(input, full).size > kPointFileLimit;
  } catch (const win::FileError_t&) {
  }
  if (tooLarge) {
    afx::MessageBoxOk(win::ResString_t(kUnreadable, GLO_HERE).Format(full, GLO_HERE));
    return;
  }
  StartFile(file, group, true);
  std::string text = ReadToFailure(input, full);
  // A file that begins with the UTF-8 mark says how it is written; any other
  // is in the user's code page, as point files have always been.
  std::uint32_t textCodePage = static_cast<std::uint32_t>(win::GetAnsiCodePage());
  if (text.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) {
    text.erase(0, kUtf8Mark.size());
    textCodePage = kUtf8CodePage;
  }
  LineReader_t lines{std::move(text)};
  const glo::CodePage_t codePage(textCodePage);
  std::size_t lineNumber = 0;
  std::size_t pointsFromFile = 0;
  std::string bytes;
  CsvRecord_t record;
  while (lines.Next(bytes)) {
    m_cancel.Check(GLO_HERE);
    const std::size_t recordLine = ++lineNumber;
    const std::wstring line = glo::NarrowToWide(bytes, codePage);
    if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
    // A NUL is no text: the POI file would end the name or comment there.
    bool hasNul = bytes.find('\0') != std::string::npos;
    bool complete = record.Start(line);
    while (!complete && lines.Next(bytes)) {
      ++lineNumber;
      hasNul = hasNul || bytes.find('\0') != std::string::npos;
      complete = record.Continue(glo::NarrowToWide(bytes, codePage));
    }
    const std::vector<std::wstring>& fields = record.GetFields();
    geo::Position_t position;
    bool bad = hasNul || fields.size() < 3;
    if (!bad) {
      try {
        double longitude = 0, latitude = 0;
        glo::StringToNumber(longitude, fields[0], GLO_HERE);
        glo::StringToNumber(latitude, fields[1], GLO_HERE);
        position.SetLatitudeDegrees(latitude);
        position.SetLongitudeDegrees(longitude);
      } catch (const glo::BadNumberFormat_t&) {
        bad = true;
      } catch (const glo::OutOfRange_t&) {
        bad = true;
      }
    }
    if (bad) {
      if (pointsFromFile > 0) {
        ReportDataFormatError(recordLine, full);
        return;
      }
      if (recordLine >= 1 && recordLine <= 5) continue;  // room for header lines
      AskContinueAfterInvalidFile(full);
      return;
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
    group.points.emplace_back(new POI_t(position, name, group.fileSymbol, alert, fields.size() > 3 ? fields[3] : L"",
                                        group.fileCategory, {}, {}, {}));
    ++pointsFromFile;
  }
}

}  // namespace poi
