// Setup's own file and folder helpers. Paths are plain UTF-8 file-system
// paths; texts read and written are wide. Failures come back as results.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace setup {

// Called between copied blocks so that the interface stays alive.
using Pump_t = std::function<void()>;

// Reads a text file: FF FE is UTF-16 little-endian, EF BB is UTF-8, anything
// else the user's ANSI code page. Byte-order marks never reach the text.
bool ReadTextFile(const std::string& path, std::wstring& text);
// Writes in the existing file's encoding (ANSI for a new file); the mark is
// written only at the start of a UTF-16 file, never on append.
bool WriteTextFile(const std::string& path, const std::wstring& text, bool append);
bool GetFileSizeLow(const std::string& path, std::uint32_t& size);
// Major in the high, minor in the low 16 bits of the file's version line
// ("# version 2.3.0.0"); 0 for a missing file or one without the line.
// followLink: a link at the name is read through (never in a folder others
// may write to).
std::uint32_t GetFileVersionMS(const std::string& path, bool followLink = true);
// x.log with count 3: x.lo3 from x.lo2, x.lo2 from x.lo1, x.lo1 from x.log.
bool MakeBackupCopies(const std::string& path, int count);
// Copies in blocks of 0x20000 bytes. Without overwrite an existing
// destination makes the copy fail; a cancel removes the partial destination.
bool CopyFileWithProgress(const std::string& source, const std::string& destination,
                          const std::atomic<int>* cancel, bool overwrite,
                          const std::function<void(std::uint32_t)>& onBytes,
                          const Pump_t& pump = {});
bool IsDotEntry(const std::string& name);
// Makes the folder, and up to depth levels of missing parents; true when
// the folder is there afterwards. On failure errno says why (ENOTDIR when
// something else has its name).
bool CreateDirectoryChain(const std::string& path, int depth);
bool DeleteFolderIfOnlyKnownSubfolders(const std::string& folder, const std::vector<std::string>& names);
bool DeleteFolderTree(const std::string& folder);
// Replaces a file the system reads whole (a udev rule): written beside it
// as a partial copy (win::PartialCopy_t: a name of the program's mark made
// exclusively, locked while written, so that nothing found at a fixed name
// there is written through and one a killed Setup left goes at the next
// write of the same file), given its mode, synced and renamed over it, its
// folder synced, so no reader meets half a file. 0, or the error that
// stopped it.
int ReplaceFileBeside(const std::string& path, const std::string& text, unsigned mode);
int CountFiles(const std::string& folder, bool recursive, std::uint64_t& total, std::vector<std::string>* list);
int ListSubfolders(const std::string& folder, std::vector<std::string>& list);
bool CopyFolderFiles(const std::string& source, const std::string& destination, const std::string& pattern);
// Reads the descriptor to its end, handing each block to take; false on a
// read error or where take refuses a block.
bool ReadToEnd(int fd, const std::function<bool(const char* bytes, std::size_t size)>& take);
// The bytes of a regular file, read through no link at its own name; false
// when there is none.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// The bytes of the file open at fd (opened without waiting), where it is a
// regular file; the descriptor is closed. False for -1, a fifo or a device.
bool ReadRegularFile(int fd, std::string& bytes);
// Root's work in a folder others may write to (the driver cache): every
// step is taken from the descriptor of the folder above and follows no
// link, so a link a user planted there leads nowhere.
// The folder at path, opened following no link at its own name; with make,
// one missing is made (its parents too) and a link in its place is taken
// away for a folder. -1 with errno on failure.
int OpenOwnFolder(const std::string& path, bool make);
// The folder below the open folder along relative ("Amd64", "a/b", "" for
// the folder itself), each step following no link; make as above.
int OpenFolderBeneath(int folder, const std::string& relative, bool make);
// The bytes of the regular file name in the open folder; false for a link,
// a fifo, a folder or none.
bool ReadFileAt(int folder, const std::string& name, std::string& bytes);
// Writes the bytes as name in the open folder: beside it as a partial copy
// (win::PartialCopy_t's, made in the open folder), given its mode through
// its descriptor, synced, and renamed over whatever lay at the name (a link
// there is replaced, never written through), the folder synced. A copy of
// the mark that no writer holds (its writer killed) goes first; no file of
// another name does. 0, or the error that stopped it.
int ReplaceFileAt(int folder, const std::string& name, const std::string& bytes, unsigned mode);
// Takes away relative (a file or link, never a folder) below the folder at
// root, following no link on the way; true when it is gone.
bool RemoveFileBeneath(const std::string& root, const std::string& relative);
// The SHA-256 of the bytes, in small hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);
// The lines of a text, each without its "\n"; no empty line after a last "\n".
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace setup
