// The trimmer's output file, written through a buffer of its own. Every
// write, the last flush and the close are checked, and a failure is told as
// a file that could not be made, with its name and the system's reason;
// the file is then removed, so that a full disk leaves no partial index.
// A trim that ends for another reason leaves what it wrote to its caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdr {

class Output_t {
 public:
  Output_t() = default;
  Output_t(const Output_t&) = delete;
  Output_t& operator=(const Output_t&) = delete;
  ~Output_t() { Abandon(); }

  // Creates or empties the file (path in UTF-8); mdr::Exception_t.
  void Open(const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }
  // Where the next write goes; past the end the gap reads as zeros.
  void Seek(std::uint64_t position) { m_position = position; }
  void Write(const void* bytes, std::uint32_t count);
  // Writes what is buffered and closes the file, which is then done.
  void Close();
  // Closes the file, if open, with nothing more written.
  void Abandon() noexcept;

 private:
  void Flush();
  // Closes the file, if open, and removes it.
  void Discard() noexcept;
  [[noreturn]] void Fail(int error);

  int m_fd = -1;
  std::string m_path;
  bool m_ours = false;  // the file at m_path is ours until it is done
  std::vector<std::uint8_t> m_buffer;  // bytes of the file from m_bufferAt on
  std::uint64_t m_bufferAt = 0;
  std::uint64_t m_position = 0;
};

}  // namespace mdr
