// A file of the computer used as the medium of a disk image. A read-only
// file on a disc or removable drive that goes away makes the medium ask for
// it back instead of failing; every operation polls a terminate event so a
// worker that owns the medium can be stopped. A read-only medium's
// descriptor is one of the map layer's set (PooledFile_t): an image kept
// for its maps holds none of its own, and is opened again by its path, and
// checked to be the same file, when read.
#pragma once

#include "DSK_Media.h"
#include "MPL_Descriptors.h"
#include "MPL_MediaPrompt.h"
#include "THR_Event.h"

#include <cstdint>
#include <string>

namespace mpl {

class FileMedia_t : public dsk::Media_t {
 public:
  struct Params_t {
    std::wstring path;
    bool readOnly = true;
    std::wstring promptText;
    glo::AutoPtr_t<dsk::MediaPrompterIntf_t> prompter;
    thr::Event_t terminate;
  };

  // Read-only: the file must exist (win::FileNotFound_t); writable: made
  // when missing (win::FileError_t with the path where it cannot be).
  FileMedia_t(const std::wstring& path, bool readOnly, const std::wstring& promptText, const thr::Event_t& terminate);
  explicit FileMedia_t(Params_t params);
  ~FileMedia_t() override;

  // glo::OutOfRange_t for a file of 4 GiB or more. Asked of the system
  // once, and again only after the medium was lost and found: the disk's
  // cache asks before every read it makes, and the medium's own writes are
  // all that change it.
  std::uint64_t GetSize() override;
  // A short write is an error (win::FileError_t with the path and the
  // system's reason), never a silent success.
  void Write(const void* bytes, std::uint32_t count) override;
  // mpl::FileChanged_t when a read-only file opened again is no longer the
  // file first opened, or is gone where no disc is asked for.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Seek(std::uint64_t offset) override;
  // A writable file is closed, checked: win::FileError_t with the path and
  // the system's reason (a network file system tells a full disk only here), and no
  // write follows. A read-only one gives its descriptor back.
  void Close();
  std::wstring GetName() const override { return m_path; }
  bool IsReadOnly() const override { return m_readOnly; }

  void SetPromptText(const std::wstring& text) { m_resolver.SetPromptText(text); }

 private:
  void Open();
  void PollTerminate() const;
  void GiveUpOrRetry();

  std::wstring m_path;
  int m_fd = -1;  // writable
  PooledFile_t m_pooled;  // read-only
  thr::Event_t m_terminate;
  dsk::MediaResolver_t m_resolver;
  bool m_readOnly;
  std::uint64_t m_position = 0;
  std::uint64_t m_size = 0;
  bool m_sizeKnown = false;
};

}  // namespace mpl
