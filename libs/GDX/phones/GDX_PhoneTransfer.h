// File-level transfers with a phone that runs the maker's phone navigation
// application: every operation is a phone operation on the phone the
// transfer was made for, and phone errors become the transfer errors.
#pragma once

#include "GDX_MSTORTransfer.h"

#include <string>

namespace phn {
class PhoneApi_t;
}

namespace gdx {

class PhoneTransfer_t : public MSTORTransferIntf_t {
 public:
  // Over the process-wide phone library.
  explicit PhoneTransfer_t(const std::wstring& phoneId);
  PhoneTransfer_t(const std::wstring& phoneId, phn::PhoneApi_t& api);
  ~PhoneTransfer_t() override;

  // The phone's name from the last listing, "Daviza Roamer" when none.
  std::wstring GetName() const override;
  // MSTORTroubleCommunicating_t when a folder cannot be made, so that a send
  // never goes on as if it could.
  void CreateFolder(const std::wstring& path) override;
  // No waiting: the phone writes nothing in answer to a session.
  bool Exists(const std::wstring& path, const thr::Event_t& cancel, bool wait) override;
  // The phone's free bytes; a file already at the path is not counted, and
  // a phone that cannot tell gives an empty value.
  glo::Optional_t<unsigned long long> GetFreeSpace(const std::wstring& path) override;
  void BeginSession(const DavizaDeviceFileIntf_t& deviceFile, int direction) override;
  void EndSession() noexcept override;
  std::wstring GetMapSetPath(const DavizaDeviceFileIntf_t& deviceFile, const std::vector<std::wstring>& identifiers,
                             int direction) override;
  // The storage root directly followed by the path the description file
  // names (which begins with "/").
  std::wstring GetFullPath(const std::wstring& path) const override;
  // A target the navigation application holds is MSTORTroubleCommunicating_t
  // with 8444 as its detail.
  void PutFile(fil::FileIntf_t& source, const std::wstring& path, thr::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void PutFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void Finish(MSTORProgress_t& progress, const thr::Event_t& cancel) override;
  void GetFile(const std::wstring& path, const std::wstring& localPath, ioa::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void GetFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
               const thr::Event_t& cancel) override;
  // The phone keeps the map list as a file "KIRNAVEL.MPS" beside the image.
  void GetMapList(const std::wstring& imagePath, const std::wstring& localPath, const thr::Event_t& cancel) override;
  // Puts the image's own map list beside it on the phone; an image without
  // one, a damaged image or a failed copy sends nothing and raises nothing.
  void PutMapList(win::File_t& image, const std::wstring& path, thr::Progress_t& progress,
                  const thr::Event_t& cancel) override;

 private:
  template <class Phased_t, class Phase_t>
  void Get(const std::wstring& path, const std::wstring& localPath, Phased_t& progress, Phase_t phase,
           const thr::Event_t& cancel);
  void Put(const std::wstring& localPath, const std::wstring& path, thr::Progress_t& progress,
           const thr::Event_t& cancel);

  std::wstring m_phoneId;
  phn::PhoneApi_t& m_api;
};

}  // namespace gdx
