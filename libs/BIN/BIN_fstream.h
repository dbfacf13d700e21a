// Binary streams over a file. File errors become the bad bit.
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"
#include "FIL_File.h"
#include "GLO_NonCopyable.h"

#include <cstdint>
#include <string>

namespace bin {

class ifstream : private glo::NonCopyable_t, public istream {
 public:
  ifstream() = default;
  explicit ifstream(const std::wstring& path);

  // Closes any open file and clears the state first. A file that cannot be
  // opened sets bad; an empty one sets eof.
  void open(const std::wstring& path);
  void close();

  void ignore(std::uint32_t count) override;
  std::int32_t peek() override;
  void seekg(std::uint32_t position) override;
  std::int32_t tellg() const override;
  void read(void* buffer, std::uint32_t count) override;
  std::uint32_t available() const override;

 private:
  fil::File_t m_file;
};

class ofstream : private glo::NonCopyable_t, public ostream {
 public:
  ofstream() = default;
  explicit ofstream(const std::wstring& path);

  // Creates or empties the file, after closing any open one and clearing
  // the state. A file that cannot be opened sets bad.
  void open(const std::wstring& path);
  bool is_open() const { return m_file.IsOpen(); }
  void close();

  // The file grows only by writing: seeking past its end sets fail.
  void seekp(std::uint32_t position) override;
  std::int32_t tellp() const override;
  void write(const void* buffer, std::uint32_t count) override;
  // Appends count copies of the byte at the end of the file and keeps the
  // write position.
  virtual void AppendFill(std::uint32_t count, std::uint8_t byte);

 private:
  fil::File_t m_file;
};

}  // namespace bin
