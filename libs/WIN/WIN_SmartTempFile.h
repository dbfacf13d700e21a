// Temporary files: the names the program gives its own in the product's
// temporary folder, one that disappears with its last reference, and a
// list of files made for a caller that decides when they go.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <string>
#include <string_view>
#include <vector>

namespace win {

// A name the program gives its own files in the product's temporary
// folder: a prefix, the six letters or digits mkstemp (or mkdtemp) chose,
// and a suffix; or, fixed, the prefix is the whole name. The writers and
// the sweep at start (RemoveStaleTempFiles) take them from own_temp alone,
// so that the sweep knows every name the program makes there, and only
// those: each has a prefix and a suffix no user's file is likely to have
// both of.
struct OwnTempName_t {
  enum Shape_t {
    kFile,    // a file of a random part
    kFolder,  // a folder of a random part, for files of its own (none below it)
    kFixed,   // a file of a fixed name
  };
  const char* prefix;
  const char* suffix;
  Shape_t shape = kFile;
};

namespace own_temp {

// Files made through SmartTempFile_t.
inline constexpr OwnTempName_t kBuiltPoi{"poi-", ".tmp"};        // the built POI file
inline constexpr OwnTempName_t kUnitCopy{"tmp-", ".tmp"};        // a unit's data on its way to or from it
inline constexpr OwnTempName_t kInputCopy{"in-", ".tmp"};        // pictures and sounds copied as they are read
inline constexpr OwnTempName_t kMapImage{"img-", ".tmp"};        // map images on their way to a unit
inline constexpr OwnTempName_t kMapSetList{"mps-", ".tmp"};      // map-set lists on their way to a unit
inline constexpr OwnTempName_t kMapSetDocument{"doc-", ".tmp"};  // map-set documents
inline constexpr OwnTempName_t kUserDataAdm{"adm-", ".tmp"};     // user data on its way to a drive
inline constexpr OwnTempName_t kUserDataGpx{"gpx-", ".tmp"};     // the same, as GPX
// The sound converter's output (the converter takes the format from ".wav").
inline constexpr OwnTempName_t kConvertedSound{"temp-", ".wav"};
// The map-set builders' folders: a suffix as the files have, since a
// user's folder may well be named "mapset-" and six letters.
inline constexpr OwnTempName_t kMapSetFolder{"mapset-", ".tmp", OwnTempName_t::kFolder};
// The files staged for a Palm handheld: the POI file for its memory or its
// card, the map set and its image.
inline constexpr OwnTempName_t kPalmPoi{"POI.VLX.PDB", "", OwnTempName_t::kFixed};
inline constexpr OwnTempName_t kPalmCardPoi{"poi.vlx", "", OwnTempName_t::kFixed};
inline constexpr OwnTempName_t kPalmMapSet{"KVEXSUPP.PDB", "", OwnTempName_t::kFixed};
inline constexpr OwnTempName_t kPalmMapSetImage{"KVEXSUPP.IMG", "", OwnTempName_t::kFixed};

inline constexpr OwnTempName_t kAll[] = {
    kBuiltPoi,    kUnitCopy,       kInputCopy,    kMapImage, kMapSetList,  kMapSetDocument, kUserDataAdm,
    kUserDataGpx, kConvertedSound, kMapSetFolder, kPalmPoi,  kPalmCardPoi, kPalmMapSet,     kPalmMapSetImage,
};

}  // namespace own_temp

namespace detail {

// Whether the name is the prefix, the six letters or digits mkstemp (or
// mkstemps, mkdtemp) puts in place of "XXXXXX", and the suffix: the shape
// of every name the program makes so in its temporary folder.
bool IsMadeName(std::string_view name, std::string_view prefix, std::string_view suffix);

}  // namespace detail

// A fixed name, and its path in the product's temporary folder.
std::wstring OwnTempFileName(const OwnTempName_t& fixed);
std::wstring OwnTempPath(const OwnTempName_t& fixed);
// A new, empty folder (mode 0700) of a unique name of that shape (an
// OwnTempName_t::kFolder of own_temp) in the product's temporary folder,
// ending with a separator; win::Error_t naming the folder when none can be
// made.
std::wstring MakeOwnTempFolder(const OwnTempName_t& name);
// A new, empty file of a unique name of that shape (an OwnTempName_t::kFile
// of own_temp) in the product's temporary folder, left for the caller to
// delete; win::Error_t naming the folder when none can be made.
std::wstring MakeOwnTempFile(const OwnTempName_t& name);

class SmartTempFile_t : public glo::RefCounter_t, private glo::NonCopyable_t {
 public:
  // A new, empty file of a unique name of the shape given (an
  // OwnTempName_t::kFile of own_temp) in the product's temporary folder.
  explicit SmartTempFile_t(const OwnTempName_t& name);
  ~SmartTempFile_t() override;

  const std::wstring& GetName() const { return m_name; }

 private:
  std::wstring m_name;
};

// Removes from the product's temporary folder what runs that ended without
// their clean-up (on a signal, a fatal fault) left there: the files of the
// names of own_temp, and the files inside its folders, with those folders;
// and the partial copies written beside a file of those names (win::
// PartialCopy_t's mark) that no writer holds. Nothing else is touched: no link is followed or removed, no file of
// another name. For the only copy of the program that runs (the caller
// holds the one-instance lock). Never throws.
void RemoveStaleTempFiles();

class SmartTempFileList_t : private glo::NonCopyable_t {
 public:
  SmartTempFileList_t() = default;
  ~SmartTempFileList_t();

  // A new, empty file with a unique name in the folder, recorded in the list.
  std::wstring Create(const std::wstring& folder, const std::wstring& prefix);
  // Deletes every listed file.
  void Clear();
  const std::vector<std::wstring>& GetNames() const { return m_names; }

 private:
  std::vector<std::wstring> m_names;
};

}  // namespace win
