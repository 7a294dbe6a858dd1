#pragma once
// The secret vault: texts kept in the operating system's credential store
// under the service "corvane-os", long texts split into numbered chunks, and
// a per-name hash of the last text seen so that rewriting an unchanged secret
// costs no keychain call. Calls block; never make them under a store lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/keychain.hpp"

namespace cvn::store {

// Texts longer than this many bytes go into chunks of this many characters.
inline constexpr std::size_t kVaultChunkLimit = 1000;

struct VaultRead {
  enum class Kind { found, absent, failed };
  Kind kind = Kind::absent;
  std::string text;   // found: the secret
  std::string error;  // failed: the backend's sentence
};

enum class VaultDelete { nothing = 0, deleted = 1, failed = 2 };

class SecretVault {
 public:
  explicit SecretVault(std::shared_ptr<os::Keychain> keychain);

  VaultRead get(const std::string& name);
  // Fails with the backend's sentence.
  Status set(const std::string& name, std::string_view text);
  VaultDelete remove(const std::string& name);

 private:
  void remember(const std::string& name, std::uint64_t h);
  void forget(const std::string& name);
  bool knows(const std::string& name, std::uint64_t h);
  // Deletes name#from, name#(from+1), ... until one is absent. Whether the
  // first of them existed; fails when a read or a delete fails.
  Result<bool> delete_chunks_from(const std::string& name, std::size_t from);

  std::shared_ptr<os::Keychain> keychain_;
  std::mutex hashes_mutex_;  // held for a lookup or an update, never during a keychain call
  std::unordered_map<std::string, std::uint64_t> hashes_;
};

// A new vault over the backend, with an empty hash map.
std::shared_ptr<SecretVault> new_keyed_registry(std::shared_ptr<os::Keychain> keychain);

// SipHash-1-3 with both keys zero over the bytes followed by 0xFF.
std::uint64_t vault_text_hash(std::string_view text);

}  // namespace cvn::store
