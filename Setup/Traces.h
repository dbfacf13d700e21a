// What an installation run puts beside the product package: Setup's values
// in the machine's settings (with the keys that hold them and their
// recorded security), the driver rules and the driver cache. Each is noted
// as it is before the run, so that a run that ends without the product can
// leave the machine as it found it: what the run put there goes, what was
// there before stays or comes back. What Setup adds to what the maker's
// products share is recorded as it is written, for the package's purge.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DriverInstall.h"

namespace setup {

// What Setup and the product's commands add to what the maker's products
// share (a udev rule, a file in the driver cache, a unit id in the value for
// every user, a map folder) is recorded as it is added, one value a name
// below this key of the product's own. The package's purge takes what is
// recorded there and leaves the rest: what was there before is another
// product's, or the administrator's.
inline constexpr const wchar_t* kAddedKey = L"Software\\Daviza\\Zirareroz\\Added";
// The kinds, each a key below it: rules by file name, driver files by their
// path in the cache ("Amd64/trvxusb.sys"), unit ids as "vvvv:pppp", map
// folders by their path.
inline constexpr const wchar_t* kAddedRules = L"Rules";
inline constexpr const wchar_t* kAddedDriverFiles = L"DriverFiles";
inline constexpr const wchar_t* kAddedUnitIds = L"UsbDeviceIds";
inline constexpr const wchar_t* kAddedMapFolders = L"MapFolders";
// A map folder's or unit id's record holds this mark where the product
// brought it in: an older record noted some without a mark that were
// another product's, so an entry without one is never taken for its own.
inline constexpr const wchar_t* kBroughtIn = L"brought in";

// A rule or driver file's record holds what identifies its content as the
// product wrote it, the SHA-256 of its bytes: the purge takes the file only
// while it still holds them, and leaves one another product wrote since.
// What the product is about to put at the name is recorded before it goes
// there, with what lies there now (the new one first, a space between), so
// that a run killed between the rename and the record leaves the file the
// product's whichever it holds; once the file is in place the record names
// the new one alone. The product's commands and the purge read it so too.

// Whether the bytes are what a file's record names.
bool HoldsRecorded(const std::wstring& record, const std::string& bytes);

// The record of a file of the product's while new bytes take its place.
class PendingRecord_t {
 public:
  // Records bytes, and earlier where given (what lies at the name now, the
  // product's), before the write.
  PendingRecord_t(const std::wstring& kind, const std::wstring& name, const std::string& bytes,
                  const std::string* earlier);
  // Once the write is over: where the new bytes are in place, the record
  // names them alone; else it is as it was.
  void Settle(bool placed) const;

 private:
  std::wstring m_kind, m_name, m_digest;
  bool m_recorded = false;
  std::wstring m_before;
};

// Records a name of a kind as added, with the digest of its content for a
// file; false when the store could not keep it (the purge then leaves what
// it names, as another product's).
bool RecordAdded(const std::wstring& kind, const std::wstring& name, const std::wstring& digest = {});
// Whether the product records the name as its own; digest: what it recorded
// of the content, empty for a value or a record made without one.
bool RecordedAdded(const std::wstring& kind, const std::wstring& name, std::wstring* digest = nullptr);
void ForgetAdded(const std::wstring& kind, const std::wstring& name);
// Whether another of the maker's products records the name as its own, as
// this one does, below "Software\Daviza\<its name>\Added\<kind>".
bool RecordedByAnother(const std::wstring& kind, const std::wstring& name);
// Whether the product keeps a record at all: an install made before the
// record began has none. The package begins it as it is configured, so an
// install by dpkg or apt alone has one too; over an earlier version without
// one it notes that version's number in kBegunOver, for the next Setup to
// record what is recognisably that version's own. BeginRecord makes the
// record's key and takes that note away. A value in the maker's shared
// lists that no record of the product's names is never taken for its own:
// it cannot be told from another product's.
inline constexpr const wchar_t* kBegunOver = L"BegunOver";
bool RecordBegun();
bool RecordBegunOverAnEarlierVersion();
void BeginRecord();
// Whether a text is what the product writes, in whatever version: it equals
// ours once the version lines and the catalogue's sums (which follow the
// versions) are set aside.
bool WrittenByThisProduct(const std::string& text, const std::string& ours);
// A file the driver step wrote, or found, where the maker's products share
// files (kind and name as recorded); wasThere and before: what lay there
// before; now: its content; ours: what the product writes there. The file
// is the product's when there was none, when the record's digest says the
// product wrote what was there, or, where the product recorded it without
// a digest or the install was made before the record began
// (fromBeforeTheRecord), when what was there is recognisably the product's
// and no other product records it. The record then holds the digest of
// now; a file that is no longer the product's leaves the record.
void NoteFileOfTheProduct(const std::wstring& kind, const std::wstring& name, bool wasThere,
                          const std::string& before, const std::string& now, const std::string& ours,
                          bool fromBeforeTheRecord);
// Whether what lay there before (as above) is the product's, so that what
// the step writes there is too.
bool FileOfTheProduct(const std::wstring& kind, const std::wstring& name, bool wasThere, const std::string& before,
                      const std::string& ours, bool fromBeforeTheRecord);
// The key of each kind, for a run to note with its values.
std::vector<std::wstring> AddedKeys();

class SettingsTraces_t {
 public:
  // The values by key and name, and every value of the whole keys, as they
  // are now.
  static SettingsTraces_t Note(const std::vector<std::pair<std::wstring, std::wstring>>& values,
                               const std::vector<std::wstring>& wholeKeys = {});
  // Values that were there get their text back, the others go, and so do
  // the keys (and their security records) that were not there and hold
  // nothing now.
  void PutBack() const;

  // A value of a whole key: its name, type and bytes.
  struct RawValue_t {
    std::wstring name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
  };

 private:
  struct Value_t {
    std::wstring key, name;
    bool present = false;
    std::wstring text;
  };
  std::vector<Value_t> m_values;
  std::vector<std::pair<std::wstring, std::vector<RawValue_t>>> m_wholeKeys;
  // Each key on the values' paths, and whether it was there.
  std::vector<std::pair<std::wstring, bool>> m_keys, m_securityKeys;
};

class DriverTraces_t {
 public:
  // The rules the driver step writes and the cache it fills, as they are now.
  static DriverTraces_t Note(const DriverInstall_t& install);
  // Rules that were there come back as they were (a link as the same link,
  // a file with its text and mode, never wider than 0644), the others go; a
  // cache that was not there goes, with the folders made for it and for the
  // rules, and so do the driver files a cache that was there did not hold.
  // udev rereads its rules when one changed.
  void PutBack(DriverInstall_t& install) const;

 private:
  struct Rule_t {
    std::string path;
    bool present = false;
    std::string text;
    unsigned mode = 0644;
    // Where a link at the name led; empty for a file.
    std::string link;
  };
  std::vector<Rule_t> m_rules;
  std::string m_cache;
  bool m_cachePresent = true;
  // Driver files a cache that was there did not hold.
  std::vector<std::string> m_newFiles;
  // Deepest first.
  std::vector<std::string> m_madeFolders;
};

}  // namespace setup
