// What the two device description readers share: one body per operation,
// over the binding family of the reader's version. The version's traits
// give the classes, its source file (named in its assertions) and the two
// points where the versions differ.
#pragma once

#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_UnitPath.h"
#include "GLO_NoCase.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"
#include "XML_Uri.h"
#include "rmapx1/RMAPX1_AppPathExtension_t.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gdx::detail {

// The texts the readers act on.
inline const std::wstring kGpsData = L"GPSData";
inline const std::wstring kCustomPoi = L"CustomPOI";
inline const std::wstring kSupplementalMaps = L"SupplementalMaps";
inline const std::wstring kPreProgrammedMaps = L"PreProgrammedMaps";
inline const std::wstring kAudibleBooks = L"AudibleBooks";
inline const std::wstring kInputToUnit = L"InputToUnit";
inline const std::wstring kOutputFromUnit = L"OutputFromUnit";
inline const std::wstring kInputOutput = L"InputOutput";
inline const std::wstring kImg = L"IMG";
inline const std::wstring kImgFormat1 = L"IMG-Format1";
inline const std::wstring kImgFormat2 = L"IMG-Format2";

// Resource text that GetDisplayName puts before the unit's id when it has to build a name itself.
constexpr std::uint32_t kUnitIdText = 5852;

// Names and directions in the file compare without case.
inline bool NoCaseEqual(const std::wstring& a, const std::wstring& b) {
  // The comparison follows the user's default locale, and the comparator is built again on each
  // call.
  return glo::NoCaseEqual_t(win::GetUserDefaultLocale())(a, b);
}

// "InputOutput" matches both directions. A text that is none of the three matches neither
// direction, and a direction value outside the two cases matches no file at all.
inline bool DirectionMatches(const std::wstring& text, int direction) {
  switch (direction) {
    case DirectionToUnit:
      return NoCaseEqual(text, kInputToUnit) || NoCaseEqual(text, kInputOutput);
    case DirectionFromUnit:
      return NoCaseEqual(text, kOutputFromUnit) || NoCaseEqual(text, kInputOutput);
    default:
      return false;
  }
}

// Exact, case-sensitive comparison, unlike NoCaseEqual, which is used for names and directions. An
// identifier "img" in the file is therefore not found in a list that holds "IMG".
inline bool Contains(const std::vector<std::wstring>& list, const std::wstring& text) {
  for (const std::wstring& entry : list) {
    if (entry == text) return true;
  }
  return false;
}

// "/" first unless the folder holds ":", then folder, "/" and name.
inline std::wstring WriteUnitPath(const std::wstring& folder, const std::wstring& name) {
  // Folder "Daviza" and name "U.bin" give "/Daviza/U.bin", while a folder that holds a ":" stays
  // as it is in front of "/" and the name.
  std::wstring path = folder.find(L':') == std::wstring::npos ? L"/" : L"";
  return path + folder + L"/" + name;
}

// Traits: Device, DataType, File, UpdateFile, Extensions (the family's
// classes); kSource; kTrimFolderSlashes; kGrantsAudioBooks.
template <typename Traits>
class Reader_t {
 public:
  using Device = typename Traits::Device;
  using DataType = typename Traits::DataType;
  using File = typename Traits::File;
  using UpdateFile = typename Traits::UpdateFile;

  // Keeps a reference to the parsed root and copies only the code page, so it is cheap enough to
  // build for a single call.
  Reader_t(const Device& root, int codePage) : m_root(root), m_codePage(codePage) {}

  // True when a file in the wanted direction has an identifier from the list or has none at all. A
  // file without an identifier is therefore accepted even when the list is empty.
  static bool HasAcceptedFile(const std::vector<File>& files, const std::vector<std::wstring>& accepted,
                              int direction) {
    for (const File& file : files) {
      if (!DirectionMatches(file.TransferDirection.Get(), direction)) continue;
      const auto& identifier = file.Specification.Identifier;
      if (!identifier.IsSet() || Contains(accepted, identifier->Get())) return true;
    }
    return false;
  }

  // Here a file without an identifier counts as one with an empty text. It does not match "IMG",
  // although HasAcceptedFile lets the same file through.
  static bool HasFileWithIdentifier(const std::vector<File>& files, int direction, const std::wstring& text) {
    for (const File& file : files) {
      if (!DirectionMatches(file.TransferDirection.Get(), direction)) continue;
      const auto& identifier = file.Specification.Identifier;
      if (NoCaseEqual(identifier.IsSet() ? identifier->Get() : std::wstring(), text)) return true;
    }
    return false;
  }

  // Looks at the direction only. It serves the data type for which GetCapabilities consults no
  // list of accepted identifiers.
  static bool HasAnyFile(const std::vector<File>& files, int direction) {
    for (const File& file : files) {
      if (DirectionMatches(file.TransferDirection.Get(), direction)) return true;
    }
    return false;
  }

  // Refills the caller's set from the data types in the file. Several data types of the same name
  // add up, because each one only inserts. The accepted table is searched with the exact spelling
  // of the constants, although the names in the file compare without case.
  void GetCapabilities(std::set<int>& capabilities, const AcceptedIdentifiers_t& accepted) const {
    // The caller passes the same set each time, so without this the result of an earlier call with
    // another table would remain.
    capabilities.clear();
    capabilities.insert({9, 23, 26});
    // A file without mass-storage mode ends with just the three basic capabilities; 27 marks that
    // the mode is there.
    if (!m_root.MassStorageMode.IsSet()) return;
    capabilities.insert(27);
    const std::vector<DataType> dataTypes = m_root.MassStorageMode->DataType;
    for (const DataType& dataType : dataTypes) {
      const std::wstring& name = dataType.Name.Get();
      const std::vector<File> files = dataType.File;
      if (NoCaseEqual(name, kGpsData)) {
        const auto list = accepted.find(kGpsData);
        // A name missing from the accepted table grants nothing for this data type, and the loop
        // goes on with the next one.
        if (list == accepted.end()) continue;
        if (HasAcceptedFile(files, list->second, DirectionToUnit)) capabilities.insert({2, 3, 4});
        if (HasAcceptedFile(files, list->second, DirectionFromUnit)) capabilities.insert({6, 7, 8});
      } else if (NoCaseEqual(name, kCustomPoi)) {
        const auto list = accepted.find(kCustomPoi);
        if (list != accepted.end() && HasAcceptedFile(files, list->second, DirectionToUnit)) capabilities.insert(24);
      } else if (NoCaseEqual(name, kSupplementalMaps)) {
        const auto list = accepted.find(kSupplementalMaps);
        if (list == accepted.end()) continue;
        // "IMG" grants both 0 and 1, "IMG-Format1" only 0 and "IMG-Format2" only 1. A file without
        // an identifier passes this outer test but grants neither, because the inner tests need
        // the identifier text.
        if (HasAcceptedFile(files, list->second, DirectionToUnit)) {
          if (HasFileWithIdentifier(files, DirectionToUnit, kImg)) capabilities.insert({0, 1});
          if (HasFileWithIdentifier(files, DirectionToUnit, kImgFormat1)) capabilities.insert(0);
          if (HasFileWithIdentifier(files, DirectionToUnit, kImgFormat2)) capabilities.insert(1);
        }
        // In this direction one accepted file is enough, whichever image identifier it has.
        if (HasAcceptedFile(files, list->second, DirectionFromUnit)) capabilities.insert(5);
      } else if (NoCaseEqual(name, kPreProgrammedMaps)) {
        const auto list = accepted.find(kPreProgrammedMaps);
        if (list != accepted.end() && HasAcceptedFile(files, list->second, DirectionToUnit)) capabilities.insert(34);
      } else if (Traits::kGrantsAudioBooks && NoCaseEqual(name, kAudibleBooks)) {
        if (HasAnyFile(files, DirectionToUnit)) capabilities.insert(33);
        if (HasAnyFile(files, DirectionFromUnit)) capabilities.insert(32);
      }
    }
  }

  // Returns the path of the first application path extension of the model, decoded with the
  // document's code page, or nothing when there is none. A harmful path throws at once; later
  // extensions are not tried.
  glo::Optional_t<std::wstring> GetApplicationPath() const {
    if (!m_root.Model.Extensions.IsSet()) return {};
    const std::vector<xml::WildcardPtr_t> extensions = m_root.Model.Extensions->any;
    for (const xml::WildcardPtr_t& extension : extensions) {
      // The extension list can hold elements of other types, so the type is tested before As is
      // used.
      if (!extension.Is<rmapx1::AppPathExtension_t>()) continue;
      const std::wstring path = xml::UriToPath(extension.As<rmapx1::AppPathExtension_t>().Path.Get(), m_codePage);
      Refuse(path);
      return path;
    }
    return {};
  }

  // 0 when no update file has the part number; asserts the mass-storage mode.
  std::uint16_t UpdateFileVersion(const std::wstring& partNumber) const {
    const std::vector<UpdateFile> updates = m_root.MassStorageMode->UpdateFile;
    for (const UpdateFile& update : updates) {
      // The first entry with the part number decides, even if a later one repeats it with another
      // version.
      if (update.PartNumber.Get() == partNumber) return VersionNumber(update);
    }
    return 0;
  }

  // Takes the name in the file as it stands, or else builds one: description "Unit" and id 42 give
  // "Unit (", the resource text and " 42)".
  std::wstring GetDisplayName() const {
    if (m_root.DisplayName.IsSet()) return m_root.DisplayName->Get();
    const win::ResString_t unitId(kUnitIdText, Traits::kSource, __LINE__);
    return m_root.Model.Description.Get() + L" (" + unitId.Get() + L" " + std::to_wstring(m_root.Id.Get()) + L")";
  }

  // Without mass-storage mode the defaults form the path. With the mode, the first update file of
  // that part number decides, and an empty string means that none has it, so callers must test for
  // that before using the result.
  std::wstring GetUpdateFilePath(const std::wstring& partNumber, const std::wstring& defaultFolder,
                                 const std::wstring& defaultName) const {
    if (!m_root.MassStorageMode.IsSet()) return Checked(WriteUnitPath(defaultFolder, defaultName));
    const std::vector<UpdateFile> updates = m_root.MassStorageMode->UpdateFile;
    for (const UpdateFile& update : updates) {
      if (update.PartNumber.Get() != partNumber) continue;
      // Folder and name fall back separately, so an entry may name its folder and still get the
      // default file name.
      const std::wstring folder = Folder(update.Path, defaultFolder);
      const std::wstring name = update.FileName.IsSet() ? update.FileName->Get() : defaultName;
      return Checked(WriteUnitPath(folder, name));
    }
    return std::wstring();
  }

  // Gives the paths of all files of the data type that match identifier and direction, in document
  // order. An empty identifier asks for files that have none or an empty one. It needs the
  // mass-storage mode, and a single harmful path makes the whole call throw.
  std::vector<std::wstring> GetFiles(const std::wstring& dataType, const std::wstring& identifier,
                                     const std::wstring& defaultFolder, const std::wstring& defaultBaseName,
                                     int direction) const {
    AssertMassStorageMode(__LINE__);
    std::vector<std::wstring> paths;
    for (const File& file : FilesOf(dataType, direction)) {
      const auto& fileIdentifier = file.Specification.Identifier;
      if (!NoCaseEqual(fileIdentifier.IsSet() ? fileIdentifier->Get() : std::wstring(), identifier)) continue;
      const auto& location = file.Location;
      const std::wstring folder = Folder(location.Path, defaultFolder);
      const std::wstring base = location.BaseName.IsSet() ? location.BaseName->Get() : defaultBaseName;
      // The dot is added here: folder "Daviza", base "Temp" and extension "gpx" give
      // "/Daviza/Temp.gpx".
      paths.push_back(Checked(WriteUnitPath(folder, base + L"." + location.FileExtension.Get())));
    }
    return paths;
  }

  // Looks up the part number of the update file at this folder and name. The folder is compared as
  // the text stands in the file, neither decoded nor trimmed, so a caller must pass it in that
  // form. Entries lacking a path or a name are skipped.
  glo::Optional_t<std::wstring> FindUpdateFileText(const std::wstring& path, const std::wstring& fileName) const {
    if (!m_root.MassStorageMode.IsSet()) return {};
    const std::vector<UpdateFile> updates = m_root.MassStorageMode->UpdateFile;
    for (const UpdateFile& update : updates) {
      if (!update.Path.IsSet() || !update.FileName.IsSet()) continue;
      if (NoCaseEqual(update.Path->Get(), path) && NoCaseEqual(update.FileName->Get(), fileName)) {
        return update.PartNumber.Get();
      }
    }
    return {};
  }

  // Makes one entry per update file, in document order. The part number fills both part number
  // fields, and a missing description becomes an empty text.
  ioa::ProductInventory_t GetProductInventory() const {
    AssertMassStorageMode(__LINE__);
    std::vector<ioa::ProductInventory_t::Entry_t> entries;
    const std::vector<UpdateFile> updates = m_root.MassStorageMode->UpdateFile;
    for (const UpdateFile& update : updates) {
      ioa::ProductInventory_t::Entry_t entry;
      entry.type = 0;
      entry.version = VersionNumber(update);
      entry.partNumber = update.PartNumber.Get();
      entry.secondPartNumber = update.PartNumber.Get();
      entry.description = update.Description.IsSet() ? update.Description->Get() : std::wstring();
      entries.push_back(entry);
    }
    return ioa::ProductInventory_t(std::move(entries));
  }

  // Lists identifiers, not paths. Files without one are left out and repeated ones stay, so the
  // result need not line up with the files of that data type.
  std::vector<std::wstring> GetDataTypeFiles(const std::wstring& dataType, int direction) const {
    AssertMassStorageMode(__LINE__);
    std::vector<std::wstring> identifiers;
    for (const File& file : FilesOf(dataType, direction)) {
      if (file.Specification.Identifier.IsSet()) identifiers.push_back(file.Specification.Identifier->Get());
    }
    return identifiers;
  }

 private:
  // Major 2 and minor 30 give 230; the sum is cut to 16 bits.
  static std::uint16_t VersionNumber(const UpdateFile& update) {
    return static_cast<std::uint16_t>(update.Version.Major.Get() * 100u + update.Version.Minor.Get());
  }

  // Takes the caller's line, so the assertion names the operation that was asked and not this
  // helper.
  void AssertMassStorageMode(int line) const {
    glo::Assert(m_root.MassStorageMode.IsSet(), Traits::kSource, static_cast<std::uint16_t>(line));
  }

  // The files of every data type of that name whose direction matches, in
  // document order.
  std::vector<File> FilesOf(const std::wstring& dataType, int direction) const {
    std::vector<File> files;
    // GetFiles and GetDataTypeFiles both assert the mass-storage mode before they come here.
    const std::vector<DataType> dataTypes = m_root.MassStorageMode->DataType;
    for (const DataType& type : dataTypes) {
      if (!NoCaseEqual(type.Name.Get(), dataType)) continue;
      for (const File& file : type.File) {
        if (DirectionMatches(file.TransferDirection.Get(), direction)) files.push_back(file);
      }
    }
    return files;
  }

  // The default folder is returned untouched; only a path from the file is decoded and, if the
  // traits say so, trimmed.
  template <typename OptionalPath>
  std::wstring Folder(const OptionalPath& path, const std::wstring& defaultFolder) const {
    if (!path.IsSet()) return defaultFolder;
    std::wstring folder = xml::UriToPath(path->Get(), m_codePage);
    if (Traits::kTrimFolderSlashes) {
      // At most one slash goes from each end, so "/Daviza/" becomes "Daviza" and WriteUnitPath
      // does not double the separators.
      if (!folder.empty() && folder.front() == L'/') folder.erase(0, 1);
      // The second empty test is needed: a folder of "/" alone is already empty after the line
      // above.
      if (!folder.empty() && folder.back() == L'/') folder.pop_back();
    }
    return folder;
  }

  // A path that the file names never leaves the unit: whatever its caller
  // joins it to, "..", NUL and control characters are refused here.
  static void Refuse(const std::wstring& path) {
    // The message carries a printable form, because the refused path may hold control characters.
    if (!IsHarmlessUnitPath(path)) {
      throw InvalidDavizaDeviceFile_t(Traits::kSource, __LINE__, L"Unsafe path in device description file: " +
                                                                     PrintableUnitPath(path));
    }
  }
  // Used on the joined path, so folder, name and extension are tested together, defaults included.
  static std::wstring Checked(const std::wstring& path) {
    Refuse(path);
    return path;
  }

  // Belongs to the document that was parsed; a reader must not outlive it.
  const Device& m_root;
  int m_codePage;
};

// Both readers: GetFiles of each identifier in turn until one yields paths.
inline std::vector<std::wstring> GetFilesForTypes(const DavizaDeviceFileIntf_t& reader, const std::wstring& dataType,
                                                  const std::vector<std::wstring>& identifiers,
                                                  const std::wstring& defaultFolder,
                                                  const std::wstring& defaultBaseName, int direction) {
  // The order of the identifiers is the caller's preference. Once one of them yields paths the
  // later ones are not asked, so paths of different identifiers are never mixed.
  std::vector<std::wstring> paths;
  for (const std::wstring& identifier : identifiers) {
    const std::vector<std::wstring> found =
        reader.GetFiles(dataType, identifier, defaultFolder, defaultBaseName, direction);
    paths.insert(paths.end(), found.begin(), found.end());
    if (!paths.empty()) break;
  }
  return paths;
}

}  // namespace gdx::detail
