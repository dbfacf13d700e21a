// The bottom layer of the image library: one reader and one writer on files
// of the computer, and every seek, read and write of the library, including
// the copy of a file's bytes into their new blocks and the writing of an
// image's directory and header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace win {
class PartialCopy_t;
}

class IMG_BootRecord;
class IMG_FileBuffer;
class IMG_FileDescriptor;

using IMG_FileDescriptorPtr = std::shared_ptr<IMG_FileDescriptor>;

class IMG_FileIO {
 public:
  IMG_FileIO();
  ~IMG_FileIO();
  IMG_FileIO(const IMG_FileIO&) = delete;
  IMG_FileIO& operator=(const IMG_FileIO&) = delete;

  // Block size 0 stands for a file of the computer rather than an image.
  void OpenReader(const char* path, std::uint32_t blockSize, bool scrambled);
  // Creates the file when missing and keeps its bytes when present; fresh
  // empties it first.
  void OpenWriter(const char* path, std::uint32_t blockSize, bool scrambled, bool fresh = false);
  // An extraction's output, emptied when present.
  void CreateOutput(const char* path);
  // The writer on a partial copy beside path (win::PartialCopy_t's: made
  // under a name of the program's mark, never through a link found there,
  // locked until renamed or removed; the copies of path that writers
  // killed midway left go first), with the mode of the file at path when
  // there is one. CommitCopy puts it in path's place.
  void OpenWriterBeside(const char* path, std::uint32_t blockSize, bool scrambled);
  // An extraction's output so made beside path.
  void CreateOutputBeside(const char* path) { OpenWriterBeside(path, 0, false); }
  // Syncs the copy made beside a file and renames it over that file, the
  // folder synced; any failure throws code with the system's error, the
  // copy removed where it was not renamed.
  void CommitCopy(std::int32_t code);
  // Removes the copy made beside a file, unless it took the file's place.
  void DropCopy();
  void CloseReader();
  void CloseWriter();
  // Gives the writer's file the mode of the file at path, which it is to
  // replace: a private file stays private. Nothing when there is none.
  void TakeModeOf(const char* path);
  // Syncs and closes the writer; throws when either fails, so that nothing
  // unwritten replaces a file.
  void FinishWriter();

  bool IsReaderOpen() const { return m_reader >= 0; }
  bool IsWriterOpen() const { return m_writer >= 0; }
  bool IsReadScrambled() const { return m_readScrambled; }
  void SetReadScrambled(bool on) { m_readScrambled = on; }
  const std::string& GetReaderPath() const { return m_readerPath; }
  std::uint32_t GetReadChunk() const { return m_readChunk; }
  std::uint32_t GetWriteChunk() const { return m_writeChunk; }

  std::uint32_t GetFileSize();
  void ReadAt(IMG_FileBuffer& buffer, std::uint64_t offset);
  void ReadAll(IMG_FileBuffer& buffer);
  void ReadFileData(const IMG_FileDescriptor& file, IMG_FileBuffer& buffer);
  void ExtractTo(const IMG_FileDescriptor& file);
  // Returns the byte sum of what it wrote, after scrambling.
  std::uint32_t CopyFileData(const IMG_FileDescriptor& source, const IMG_FileDescriptor& target);
  void WriteEmptyBlocks(const std::vector<std::uint32_t>& blocks);
  void WriteDirectory(const IMG_BootRecord& bootRecord, std::uint32_t capacity,
                      const std::vector<IMG_FileDescriptorPtr>& files);

 private:
  void UpdateChunks();
  void SeekReader(std::uint64_t offset);
  void SeekWriter(std::uint64_t offset);
  // Bytes read; fewer than count only at the end of the file.
  std::uint32_t Read(std::uint8_t* to, std::uint32_t count);
  void Write(const std::uint8_t* from, std::uint32_t count);

  std::uint32_t m_readChunk = 0;
  std::uint32_t m_writeChunk = 0;
  std::uint32_t m_readBlockSize = 0;
  std::uint32_t m_writeBlockSize = 0;
  bool m_writeScrambled = false;
  bool m_readScrambled = false;
  int m_reader = -1;
  int m_writer = -1;
  std::unique_ptr<win::PartialCopy_t> m_copy;  // the copy beside a file
  std::string m_readerPath;
};
