#include "UPD_Signature.h"

#include "NET_Limits.h"
#include "WIN_ConstRegValue.h"
#include "WIN_MappedFile.h"
#include "WIN_Path.h"
#include "WIN_RegKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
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

  // Without waiting: a pipe in the signature's place would wait for a writer.
  const int sfd = ::open(win::FileSystemPath(signaturePath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
  std::unique_ptr<EVP_MD_CTX, CtxDeleter_t> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  if (length == 0) {
    const unsigned char none = 0;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), &none, 0) == 1;
  }
  // The installer's bytes as they lie in the file, mapped: Ed25519 takes the
  // whole message in one call, and pages of a mapped file are the file's,
  // which the system drops and reads again as it needs, so an installer of
  // any size costs the program no memory of its own. Another process of the
  // user may cut the file short meanwhile: the mapping then reads zeros
  // past the new end and says so, and the file fails its check.
  if (length > SIZE_MAX) return false;
  const win::GuardedMapping_t data(fd, 0, static_cast<std::size_t>(length));
  if (!data.IsMapped()) return false;
  const bool verified = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                         static_cast<const unsigned char*>(data.GetAddress()), data.GetSize()) == 1;
  // Cut and grown again, the file is not the one checked either.
  struct stat after {};
  return verified && !data.WasCut() && ::fstat(fd, &after) == 0 && after.st_size == st.st_size;
}

}  // namespace upd
