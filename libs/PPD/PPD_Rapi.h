// The handheld connection shared by the whole process, the handheld's files,
// searches and folders, its free space and its program starts, and the
// errors of all of them. Every user of a handheld goes through this layer;
// below it is platform/rapi (on Linux only the simulated handheld).
#pragma once

#include "GLO_Exception.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rapi {
class File_t;
class Handheld_t;
}  // namespace rapi

namespace ppd {

// Base of the handheld errors; the message ends with the handheld's name.
class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& text);
  const std::wstring& GetDeviceName() const { return m_deviceName; }

 protected:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& text, const std::wstring& deviceName);

 private:
  std::wstring m_deviceName;
};

// A failed remote call: the handheld's name, its error code and the code's
// text, then the details (a failed library call names its result, the
// function and the library). The code is also the sub-id.
class Error_t : public Exception_t {
 public:
  Error_t(const char* sourceFile, std::uint16_t line, std::uint32_t code, const std::wstring& details = {});
  std::uint32_t GetCode() const { return m_code; }

 private:
  std::uint32_t m_code;
};

class FileError_t : public Error_t {
 public:
  using Error_t::Error_t;
};

class FileNotFound_t : public Error_t {
 public:
  using Error_t::Error_t;
};

// No handheld answered; the device name is the thrower's, followed by
// "Result: " and the result where one is known.
class InitializationError_t : public Exception_t {
 public:
  InitializationError_t(const char* sourceFile, std::uint16_t line, const std::wstring& deviceName,
                        const std::wstring& result = {});
};

// A library call answered more than the caller's buffer holds.
class MemoryOverflow_t : public Exception_t {
 public:
  MemoryOverflow_t(const char* sourceFile, std::uint16_t line);
};

// The navigation application speaks an API version this program does not.
class UnknownApiVersion_t : public Exception_t {
 public:
  UnknownApiVersion_t(const char* sourceFile, std::uint16_t line, std::uint32_t version);
  std::uint32_t GetVersion() const { return m_version; }

 private:
  std::uint32_t m_version;
};

// The uses of the handheld connection.
class ConnectionIntf_t {
 public:
  virtual void Connect() = 0;
  virtual void Disconnect() noexcept = 0;
  virtual void SetDeviceName(const std::wstring& name) = 0;
  virtual std::wstring GetDeviceName() const = 0;

 protected:
  ~ConnectionIntf_t() = default;
};

// The process-wide connection, counted by its users: the first use connects,
// the last one given back disconnects.
class Connection_t final : public ConnectionIntf_t {
 public:
  Connection_t() = default;
  // Ends the connection once when uses are still taken.
  ~Connection_t();
  Connection_t(const Connection_t&) = delete;
  Connection_t& operator=(const Connection_t&) = delete;

  // InitializationError_t when no handheld is connected, none answers the
  // start within 2000 ms, or it refuses; the count then stays as it was.
  void Connect() override;
  void Disconnect() noexcept override;
  // The next use reconnects (after a communications error).
  void SetRestart() { m_restart = true; }
  bool GetRestart() const { return m_restart; }
  int GetUseCount() const;
  void SetDeviceName(const std::wstring& name) override;
  std::wstring GetDeviceName() const override;
  // The connected handheld; InitializationError_t while no use is taken.
  rapi::Handheld_t& GetHandheld() const;

 private:
  static constexpr std::uint32_t kStartWaitMilliseconds = 2000;
  void Start();

  int m_uses = 0;
  bool m_restart = false;
  std::wstring m_deviceName;
  std::shared_ptr<rapi::Handheld_t> m_handheld;
};

Connection_t& GetConnection();

// One use of the connection for the holder's life.
class ConnectionPtr_t {
 public:
  explicit ConnectionPtr_t(ConnectionIntf_t& connection = GetConnection());
  ~ConnectionPtr_t();
  ConnectionPtr_t(const ConnectionPtr_t&) = delete;
  ConnectionPtr_t& operator=(const ConnectionPtr_t&) = delete;

 private:
  ConnectionIntf_t& m_connection;
};

// Access, creation and sharing values of RapiHandle_t::Open.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kOpenAlways = 4;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint32_t kFileShareRead = 1;

// A handheld file, closed by the destructor (errors swallowed).
class RapiHandle_t {
 public:
  RapiHandle_t();
  ~RapiHandle_t();
  RapiHandle_t(const RapiHandle_t&) = delete;
  RapiHandle_t& operator=(const RapiHandle_t&) = delete;

  // FileNotFound_t for a missing file opened with kOpenExisting; otherwise
  // FileError_t.
  void Open(const std::wstring& path, std::uint32_t access, std::uint32_t disposition, std::uint32_t attributes,
            std::uint32_t share);
  bool IsOpen() const { return m_file != nullptr; }
  std::uint64_t GetSize();
  // 0 at the end of the file.
  std::uint32_t Read(void* buffer, std::uint32_t count);
  // The count the handheld stored.
  std::uint32_t Write(const void* bytes, std::uint32_t count);
  // From the start (0), the current position (1) or the end (2).
  std::uint32_t Seek(std::int32_t distance, int method);
  void Close() noexcept;

 private:
  std::unique_ptr<rapi::File_t> m_file;
};

// A search for one path; Found tells whether anything is there.
class RapiFind_t {
 public:
  // Drops one trailing "\"; connection errors count as nothing found.
  void FindFirst(const std::wstring& path);
  bool Found() const { return m_found; }
  bool IsFolder() const { return m_folder; }
  std::uint32_t GetSizeHigh() const { return static_cast<std::uint32_t>(m_size >> 32); }
  std::uint32_t GetSizeLow() const { return static_cast<std::uint32_t>(m_size); }
  std::uint64_t GetSize() const { return m_size; }
  void Close() { m_found = false; }

 private:
  bool m_found = false;
  bool m_folder = false;
  std::uint64_t m_size = 0;
};

// True when the folder was made, false when it was there; Error_t otherwise.
bool CreateFolder(const std::wstring& path);
// Every folder along the path; true when one was made.
bool CreateFolders(const std::wstring& path);
// Free bytes of the storage with that root folder, as the navigation
// application's library tells them ("GetDiskFreeSpace"); empty when it does
// not tell or fails. MemoryOverflow_t when it answers more than 8 bytes.
glo::Optional_t<unsigned long long> GetDiskFreeSpace(const std::wstring& root);
// Error_t when the handheld refuses.
void DeleteFile(const std::wstring& path);
// Replaces a file at the target; Error_t when the handheld refuses.
void MoveFile(const std::wstring& from, const std::wstring& to);
// Starts a program on the handheld without waiting; Error_t when it cannot.
void CreateProcess(const std::wstring& program, const std::wstring& commandLine);

}  // namespace ppd
