// A new file written through a buffer of its own, for writers whose output
// is no use unless whole (a trimmed index, a trimmed traffic file). Every
// write, the last flush and the close are checked; a failure removes the
// file, so that a full disk leaves nothing half written, and is told by the
// writer's own error (Fail) with the file's name and the system's reason.
// A write that ends for another reason (Abandon) leaves what it wrote to
// its caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fil {

class CheckedOutput_t {
 public:
  CheckedOutput_t() = default;
  CheckedOutput_t(const CheckedOutput_t&) = delete;
  CheckedOutput_t& operator=(const CheckedOutput_t&) = delete;
  virtual ~CheckedOutput_t() { Abandon(); }

  // Creates or empties the file (path in UTF-8).
  void Open(const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }
  // Where the next write goes; past the end the gap reads as zeros.
  void Seek(std::uint64_t position) { m_position = position; }
  void Write(const void* bytes, std::uint32_t count);
  // Writes what is buffered and closes the file, which is then done.
  void Close();
  // Closes the file, if open, with nothing more written.
  void Abandon() noexcept;

 protected:
  // Throws the writer's error for a file that could not be made or written
  // whole: its path as given to Open and the system's reason, in a line to
  // stand inside a sentence. The file is gone by then.
  [[noreturn]] virtual void Fail(const std::string& path, const std::wstring& reason) = 0;

 private:
  void Flush();
  // Closes the file, if open, and removes it.
  void Discard() noexcept;
  [[noreturn]] void Failed(int error);

  int m_fd = -1;
  std::string m_path;
  bool m_ours = false;  // the file at m_path is ours until it is done
  std::vector<std::uint8_t> m_buffer;  // bytes of the file from m_bufferAt on
  std::uint64_t m_bufferAt = 0;
  std::uint64_t m_position = 0;
};

}  // namespace fil
