#include "cvn-retrieval/file_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

namespace cvn::retrieval {

namespace {

std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 15]);
  }
  return out;
}

std::string errno_text(int e) { return std::system_category().message(e); }

Result<VerifiedFile> open_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  return VerifiedFile(fd);
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<std::string> hash_fd_sha256(int fd) {
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is unavailable.");
  std::array<char, 65536> buf;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &len);
  return hex(d, len);
}

Result<std::string> hash_file_sha256(const std::filesystem::path& path) {
  auto f = open_file(path);
  if (!f) return fail(std::move(f).error());
  return hash_fd_sha256(f->fd());
}

std::string integrity_failure_text(const std::filesystem::path& path) {
  return "Integrity verification failed for " + path.filename().string() + ". Reinstall this component.";
}

Status verify_file_digest(const std::filesystem::path& path, std::string_view pinned) {
  auto f = open_verified(path, pinned);
  if (!f) return fail(std::move(f).error());
  return ok();
}

VerifiedFile& VerifiedFile::operator=(VerifiedFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

VerifiedFile::~VerifiedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string VerifiedFile::descriptor_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

Result<VerifiedFile> open_verified(const std::filesystem::path& path, std::string_view pinned) {
  auto file = open_file(path);
  if (!file) return file;
  auto digest = hash_fd_sha256(file->fd());
  if (!digest) return fail(std::move(digest).error());
  if (*digest != pinned) return fail(integrity_failure_text(path));
  return file;
}

}  // namespace cvn::retrieval
