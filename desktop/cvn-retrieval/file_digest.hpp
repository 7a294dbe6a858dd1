#pragma once
// SHA-256 of texts and files, and the check of a file against its pinned
// digest. Files are read in 64 KiB pieces, never held whole.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/digest.hpp"
#include "common/result.hpp"

namespace cvn::retrieval {

// 64 lowercase hexadecimal digits.
using common::sha256_hex;
// The file's digest, or the system's text for the failed open or read.
Result<std::string> hash_file_sha256(const std::filesystem::path& path);
// The digest of what an open descriptor holds, read from its start.
Result<std::string> hash_fd_sha256(int fd);

// "Integrity verification failed for <file name>. Reinstall this component."
std::string integrity_failure_text(const std::filesystem::path& path);
Status verify_file_digest(const std::filesystem::path& path, std::string_view pinned);

// An open, read-only descriptor closed with the object.
class VerifiedFile {
 public:
  VerifiedFile() = default;
  explicit VerifiedFile(int fd) : fd_(fd) {}
  VerifiedFile(VerifiedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  VerifiedFile& operator=(VerifiedFile&& o) noexcept;
  ~VerifiedFile();

  int fd() const { return fd_; }
  // A path naming this very open file ("/proc/self/fd/<n>"), so that what is
  // loaded is what was checked even if the file is replaced meanwhile.
  std::string descriptor_path() const;

 private:
  int fd_ = -1;
};

// Opens the file, checks its digest through the open descriptor and keeps
// the descriptor: the texts of verify_file_digest on failure.
Result<VerifiedFile> open_verified(const std::filesystem::path& path, std::string_view pinned);

}  // namespace cvn::retrieval
