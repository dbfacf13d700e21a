// Alert sounds given as WAV files are converted by the outside audio
// converter "sox" (found on the PATH) into 16-bit, 44100 Hz, one-channel WAV
// before they are embedded.
#pragma once

#include <string>
#include <vector>

namespace poi {

class Cancel_t;

class SoxInterface_t {
 public:
  // Options as the sound writer passes them: "-w", "-r 44100", "-c 1".
  SoxInterface_t(const std::wstring& input, const std::wstring& option1, const std::wstring& option2,
                 const std::wstring& option3);
  ~SoxInterface_t();
  SoxInterface_t(const SoxInterface_t&) = delete;
  SoxInterface_t& operator=(const SoxInterface_t&) = delete;

  // The path of the converted file, which lives as long as this object; empty
  // (after message 11301) when the converter is missing, fails or takes more
  // than 5000 ms.
  std::wstring Convert();
  // The conversion alone, without any message: callable on any thread, one
  // object on one thread. True when the converted file is there. A cancel
  // set meanwhile ends the converter at once (killed and reaped): false.
  bool Run(const Cancel_t* cancel = nullptr);
  // After a Run that failed: message 11301 naming the sound.
  void ReportFailure() const;
  const std::wstring& GetOutput() const { return m_output; }

  // Converts every sound, as many at once as the machine has cores, then tells
  // of the failures in the order given, on the calling thread. The converted
  // paths in that order, empty for a sound that failed. A cancel stops the
  // conversions and tells nothing.
  static std::vector<std::wstring> ConvertAll(const std::vector<SoxInterface_t*>& converters,
                                              const Cancel_t* cancel = nullptr);

  // The converter's argument vector for an output path.
  std::vector<std::string> Arguments(const std::wstring& output) const;

 private:
  std::wstring m_input;
  std::wstring m_options[3];
  std::wstring m_output;
};

}  // namespace poi
