// The build controller: a folder of point files (and one level of
// sub-folders) becomes one POI file, which is then saved or delivered.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"
#include "POI_Cancel.h"
#include "POI_PoiDb.h"
#include "POI_PointList.h"
#include "POI_Poi.h"
#include "WIN_InputFile.h"
#include "WIN_SmartTempFile.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gdx {
class Device_t;
}
namespace win {
class Error_t;
}

namespace poi {

class UnitWrite_t;

// A send or a removal as it runs, on the caller's thread or a worker beside
// the window: it holds the file it delivers and the unit's write (made from
// the unit by poi::SendToDevice or poi::RemoveFromDevice), so that a worker
// owns all it uses and may outlive the controller, the unit object and the
// window.
class Delivery_t : private glo::NonCopyable_t {
 public:
  Delivery_t(glo::SmartPtr_t<win::SmartTempFile_t> file, std::unique_ptr<UnitWrite_t> write, bool removal);
  ~Delivery_t();

  // The unit as its workers wait for one another on it.
  const std::wstring& GetUnit() const;
  // UnitWrite_t::GetErased of the unit's write.
  std::shared_ptr<const std::atomic<bool>> GetErased() const;
  // The send, or the removal: true when delivered, false after the user was
  // told why; glo::Terminate_t once cancelled before the file was final.
  // The file goes once read, before a failure is told, and in any case here.
  bool Run(const Cancel_t* cancel);

 private:
  glo::SmartPtr_t<win::SmartTempFile_t> m_file;
  std::unique_ptr<UnitWrite_t> m_write;
  bool m_removal;
};

// One input file and its alert settings, which the wizard may change
// between the folder scan and the build.
struct InputFile_t {
  std::wstring path;  // relative to the input folder, "/" between folder and name
  bool hasAlerts = false;
  bool ignore = false;
  std::int32_t alertKind = 0;  // 0 speed alert, 1 proximity alert
  double alertSpeed = 0;       // metres per second
  double alertDistance = 0;    // metres
};

// The alert settings that a file's name (with its sub-folder) implies.
InputFile_t DefaultInputFile(const std::wstring& relativePath);

class VlxFile_t : private glo::NonCopyable_t {
 public:
  // The built file lives in the product's temporary folder (a tmpfs on most
  // desktops: memory) from the build until the save or the send that
  // delivers it, however that ends; each save or send takes a new build.
  // Named as win::own_temp::kBuiltPoi.

  VlxFile_t();
  ~VlxFile_t();

  // Scans the folder and one level of sub-folders; a non-empty list stores
  // the folder as the "Directory" setting.
  void SetInputFolder(const std::wstring& folder);
  // The scan alone: the input files' paths relative to the folder. It reads
  // nothing but the folder, so it may run beside the window on a folder
  // that stops answering.
  static std::vector<std::wstring> FindInputFiles(const std::wstring& folder);
  // SetInputFolder with the scan already made; each file's settings come
  // from its name here, with the units set now.
  void SetInputFolder(const std::wstring& folder, const std::vector<std::wstring>& found);
  std::vector<InputFile_t>& GetFiles() { return m_files; }

  // Reads every file and writes the POI file. After Cancel it ends soon with
  // glo::Terminate_t, its sound conversions stopped; a build that fails or
  // is cancelled leaves no built file.
  void Build();
  // Stops a build or a save running on another thread, and every later one:
  // the wizard is ending. Callable from any thread.
  void Cancel() { m_cancel.Set(); }
  bool IsCancelled() const { return m_cancel.IsSet(); }
  // Copies the built file to the path; false after the user was told why,
  // or, after Cancel, with the file that was there kept as it was. A Cancel
  // that comes once the copy has taken the file's place lets it finish. The
  // built file is gone afterwards, saved or not.
  bool SaveToFolder(const std::wstring& outputPath);
  // Whether a save to the path can put its file there (its folder takes a
  // new file, no folder stands in the file's place), told before any build;
  // nothing there is touched. False after the user was told why, as a save
  // that fails tells it.
  bool CanSaveTo(const std::wstring& outputPath) const;
  // CanSaveTo's look without its word, for a thread beside the window (the
  // folder may be on a card that stops answering): win::Error_t saying why.
  // It uses nothing of a controller.
  static void CheckSaveTo(const std::wstring& outputPath);
  // The word of a save to the path that cannot be made, as CanSaveTo gives it.
  static void TellCannotSave(const std::wstring& outputPath, const win::Error_t& e);
  // Where a send or a removal runs once made from the unit on the caller's
  // thread: without one there and then, with this controller's cancel (the
  // silent run, on its own thread); the wizard runs it on a worker beside
  // its window. Its result is the delivery's.
  using RunDelivery_t = std::function<bool(std::unique_ptr<Delivery_t> delivery)>;
  // Sends the built file (poi::SendToDevice): the delivery takes it, and it
  // is gone afterwards, sent or not.
  bool SendToDevice(gdx::Device_t& device, const RunDelivery_t& run = {});
  // Removes the installed POIs (poi::RemoveFromDevice) with a POI file
  // without points.
  bool RemoveFromDevice(gdx::Device_t& device, const RunDelivery_t& run = {});
  // Set by Cancel, for a wait beside it.
  const thr::Event_t& GetCancelEvent() const { return m_cancel.GetEvent(); }
  // Scan, build and send in one go (the silent command-line run): false after
  // message 11300 or 11324, or when the delivery failed; the result text on
  // success. No built file stays, however it ends.
  bool BuildAndSend(gdx::Device_t& device, const std::wstring& folder, std::wstring& resultText);
  std::int32_t GetPoiCount() const;
  const std::vector<std::unique_ptr<PoiDb_t>>& GetGroups() const { return m_groups; }

  // The group in progress and what the file being read brings to it.
  struct Group_t {
    std::wstring key;
    PointList_t points;
    IdTable_t sounds;
    IdTable_t categories;
    IdTable_t symbols;
    Id_t fileSound;
    Id_t fileCategory;
    Id_t fileSymbol;
    const Cancel_t* cancel = nullptr;  // looked at between points
  };

 private:
  // What tests look at and put in (POI_VlxFileTesting.h).
  friend class VlxFileTesting_t;

  // Opens a point file for its read (throws win::FileError_t): by default a
  // win::InputHandle_t, in tests a double that reads through one.
  using InputOpener_t =
      std::function<std::shared_ptr<const win::InputHandle_t>(const std::wstring& path, std::uint64_t maxBytes)>;

  // Reads every file into the group list.
  void BuildGroups();
  // Sets the group key, the file's category and the file's symbol; with
  // categoryRequired a full category table ends the build.
  void StartFile(const InputFile_t& file, Group_t& group, bool categoryRequired);
  // Both read the file opened once for them (input), never its path again;
  // a file written while it was read adds nothing (message 11304, with
  // why). A refused CSV line whose longitude or latitude holds a number,
  // however spelled, is a point with a fault: it is asked about, with its
  // line and why, once the file gives a point, on whatever line it stands.
  // Among the first five, one with nothing of a coordinate is a header line
  // and asks nothing (markup is no header); a file whose every line was
  // refused is told by its refused points, else by the first line past one
  // header line (a header line alone is not).
  void ReadCsvFile(const InputFile_t& file, const win::InputHandle_t& input,
                   const glo::Optional_t<AlertInfo_t>& fileAlert, std::int32_t audioKind, Group_t& group);
  // False when the file neither begins as XML nor is XML: it is then left
  // to the CSV reader. One that begins as XML and fails is told as invalid.
  bool ReadGpxFile(const InputFile_t& file, const std::shared_ptr<const win::InputHandle_t>& input,
                   const glo::Optional_t<AlertInfo_t>& fileAlert, std::int32_t audioKind, Group_t& group);

  // Removes the built file.
  void ReleaseBuiltFile();
  // The send or the removal of the file, the delivery taking it.
  bool Deliver(glo::SmartPtr_t<win::SmartTempFile_t> file, gdx::Device_t& device, bool removal,
               const RunDelivery_t& run);

  std::vector<InputFile_t> m_files;
  std::vector<std::unique_ptr<PoiDb_t>> m_groups;
  glo::SmartPtr_t<win::SmartTempFile_t> m_built;
  Cancel_t m_cancel;
  InputOpener_t m_openInput;
};

}  // namespace poi
