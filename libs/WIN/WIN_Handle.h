// Owner of one operating-system handle (a file descriptor here).
#pragma once

namespace win {

constexpr int INVALID_HANDLE_VALUE = -1;

class Handle_t {
 public:
  Handle_t() = default;
  explicit Handle_t(int raw) : m_handle(raw) {}
  // Copies duplicate the handle: closing one leaves the other usable.
  Handle_t(const Handle_t& other);
  Handle_t(Handle_t&& other) noexcept;
  Handle_t& operator=(const Handle_t&) = delete;
  Handle_t& operator=(Handle_t&& other) noexcept;
  // Takes a raw handle, closing the held one unless it is the same.
  Handle_t& operator=(int raw);
  ~Handle_t() { Close(); }

  int Get() const { return m_handle; }
  bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
  // Closing failures are ignored.
  void Close() noexcept;
  // Gives up ownership: the raw handle is the caller's to close.
  int Release() noexcept {
    const int raw = m_handle;
    m_handle = INVALID_HANDLE_VALUE;
    return raw;
  }

  // A new handle for the same object; throws win::Error_t.
  static int Duplicate(int source);

 private:
  int m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace win
