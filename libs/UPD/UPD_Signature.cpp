#include "UPD_Signature.h"

#include "NET_Limits.h"
#include "WIN_ConstRegValue.h"
#include "WIN_Path.h"
#include "WIN_RegKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace upd {

namespace {

// The publisher's Ed25519 public key. A placeholder until the release key is
// issued: nothing verifies against it, so no download runs meanwhile.
constexpr unsigned char kPublisherKey[32] = {
    0x5a, 0x69, 0x72, 0x61, 0x72, 0x65, 0x72, 0x6f, 0x7a, 0x20, 0x70, 0x6c, 0x61, 0x63, 0x65, 0x68,
    0x6f, 0x6c, 0x64, 0x65, 0x72, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31};

struct KeyDeleter_t {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter_t {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The installer's bytes as they lie in the file, mapped read-only: Ed25519
// takes the whole message in one call, and pages of a mapped file are the
// file's, which the system drops and reads again as it needs, so an
// installer of any size costs the program no memory of its own. The file is
// in a folder of the user's alone, where nothing else shortens it meanwhile.
class MappedFile_t {
 public:
  MappedFile_t(int fd, std::uint64_t length) : m_length(length) {
    if (length == 0 || length > SIZE_MAX) return;
    void* data = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) m_data = static_cast<const unsigned char*>(data);
  }
  ~MappedFile_t() {
    if (m_data != nullptr) ::munmap(const_cast<unsigned char*>(m_data), static_cast<std::size_t>(m_length));
  }
  MappedFile_t(const MappedFile_t&) = delete;
  MappedFile_t& operator=(const MappedFile_t&) = delete;

  bool IsMapped() const { return m_data != nullptr || m_length == 0; }
  const unsigned char* GetData() const { return m_data != nullptr ? m_data : &m_none; }
  std::size_t GetLength() const { return static_cast<std::size_t>(m_length); }

 private:
  std::uint64_t m_length;
  const unsigned char* m_data = nullptr;
  unsigned char m_none = 0;
};

bool ReadAll(int fd, std::uint64_t size, std::vector<unsigned char>& out) {
  out.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::string GetTrustedKey() {
  if (win::MachineMakerKeyExists()) {
    const win::ConstRegValue_t<std::wstring> file(win::GetMachineMakerKey(), L"UpdatePublicKeyFile");
    if (file.IsSet()) {
      std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(win::FileSystemPath(file.Get()).c_str(), "re"), &std::fclose);
      if (!f) return std::string();
      std::unique_ptr<EVP_PKEY, KeyDeleter_t> key(PEM_read_PUBKEY(f.get(), nullptr, nullptr, nullptr));
      std::size_t length = 32;
      unsigned char raw[32];
      if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519 ||
          EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != 32) {
        return std::string();
      }
      return std::string(reinterpret_cast<const char*>(raw), 32);
    }
  }
  return std::string(reinterpret_cast<const char*>(kPublisherKey), sizeof kPublisherKey);
}

bool VerifyInstaller(int fd, std::uint32_t sizeKb, const std::wstring& signaturePath) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > net::MaxDownloadBytes(sizeKb)) return false;

  const int sfd = ::open(win::FileSystemPath(signaturePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (sfd < 0) return false;
  std::vector<unsigned char> signature;
  struct stat ss {};
  const bool haveSignature = ::fstat(sfd, &ss) == 0 && S_ISREG(ss.st_mode) && ss.st_size == 64 &&
                             ReadAll(sfd, 64, signature);
  ::close(sfd);
  if (!haveSignature) return false;

  const std::string raw = GetTrustedKey();
  if (raw.size() != 32) return false;
  std::unique_ptr<EVP_PKEY, KeyDeleter_t> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  if (!key) return false;
  const MappedFile_t data(fd, length);
  if (!data.IsMapped()) return false;
  std::unique_ptr<EVP_MD_CTX, CtxDeleter_t> ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.GetData(), data.GetLength()) == 1;
}

}  // namespace upd
