// Closing a running program by name. Only a process of the invoking user
// whose program file is the expected one is touched: it is asked to end
// (SIGTERM), given up to 5000 ms, then killed.
#pragma once

#include <string>
#include <vector>

namespace setup {

struct ProcessInfo_t {
  int pid = 0;
  unsigned uid = 0;
  std::string exe;  // full path of the program file
};

// The running processes and what may be done to one. A handle stays bound to
// the process it was opened for, even when its id is reused.
class ProcessTable_t {
 public:
  virtual ~ProcessTable_t() = default;
  // In ascending process id.
  virtual std::vector<ProcessInfo_t> List() = 0;
  // -1 when the process cannot be opened or is no longer the listed one.
  virtual int Open(const ProcessInfo_t& process) = 0;
  virtual bool PostClose(int handle) = 0;
  // true when the process ended within ms milliseconds.
  virtual bool WaitExit(int handle, int ms) = 0;
  virtual bool Terminate(int handle) = 0;
  virtual void Close(int handle) = 0;
};

// /proc, process file descriptors and signals.
class LinuxProcessTable_t : public ProcessTable_t {
 public:
  std::vector<ProcessInfo_t> List() override;
  int Open(const ProcessInfo_t& process) override;
  bool PostClose(int handle) override;
  bool WaitExit(int handle, int ms) override;
  bool Terminate(int handle) override;
  void Close(int handle) override;
};

inline constexpr int kCloseGraceMs = 5000;

class CProcessFinder {
 public:
  // owner: the invoking user; expectedPath: the program file that may be closed.
  CProcessFinder(ProcessTable_t& table, unsigned owner, std::string expectedPath);

  // The first process of that name (compared without case) that belongs to
  // the owner and runs the expected file, opened; -1 when there is none.
  int FindProcess(const std::string& name, int& pid);
  bool CloseProcess(const std::string& name);

  void SetGraceMs(int ms) { m_graceMs = ms; }

 private:
  ProcessTable_t& m_table;
  unsigned m_owner;
  std::string m_expectedPath;
  int m_graceMs = kCloseGraceMs;
};

// With the system's process table and the invoking user.
bool CloseProgramByName(const std::wstring& name, const std::string& expectedPath);

}  // namespace setup
