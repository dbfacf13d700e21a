// Asking the user to put a disc or card back while a worker reads an image
// from it, and the retry policy around that question.
#pragma once

#include "GLO_AutoPtr.h"
#include "THR_Event.h"
#include "WIN_Stopwatch.h"

#include <functional>
#include <string>

namespace dsk {

class MediaPrompterIntf_t {
 public:
  virtual ~MediaPrompterIntf_t() = default;
  // The message-box answer: 1 OK, 2 Cancel.
  virtual int Prompt(const std::wstring& text, const std::wstring& drive) = 0;
};

// The insert-disk box, shown from the worker through the blocking message
// box service; the text's first "%s" becomes the drive.
class MediaPrompter_t : public MediaPrompterIntf_t {
 public:
  int Prompt(const std::wstring& text, const std::wstring& drive) override;
};

// Decides, after a failed operation on a file, whether to give up or to try
// again, asking the user at most once every 20 seconds.
class MediaResolver_t {
 public:
  // A drive is named by its mount path; types are those of afx::GetDriveType.
  struct Drive_t {
    std::wstring name;
    unsigned type = 0;
  };
  using DriveProbe_t = std::function<Drive_t(const std::wstring& path)>;

  // An empty prompt text switches prompting off.
  MediaResolver_t(std::wstring promptText, glo::AutoPtr_t<MediaPrompterIntf_t> prompter, thr::Event_t terminate);

  // true: give up; false: try again. A cancelled prompt throws
  // fil::MediaUnavailable_t "Drive: " + drive.
  bool Resolve(const std::wstring& path);
  void ClearPrompted() { m_prompted = false; }
  void SetPromptText(const std::wstring& text) { m_promptText = text; }

  // Replaces how the drive of a path is found (null: the mounts of the
  // machine); for tests.
  static void SetDriveProbe(DriveProbe_t probe);

 private:
  std::wstring m_promptText;
  bool m_prompted = false;
  win::Stopwatch_t m_stopwatch;
  glo::AutoPtr_t<MediaPrompterIntf_t> m_prompter;
  thr::Event_t m_terminate;
};

}  // namespace dsk
