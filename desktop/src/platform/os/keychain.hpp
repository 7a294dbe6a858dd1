#pragma once
// The operating system's credential store, by key, under one service name.
// Calls block (the system store may be a D-Bus round trip): run them on the
// blocking pool and never while holding a lock of your own. A backend holds no
// lock of its own across a call into the system store.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace cvn::os {

inline constexpr const char* kKeychainService = "corvane-os";

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Nothing when the key has no entry.
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  virtual Status set(const std::string& key, const std::string& value) = 0;
  // Removing a key that has no entry succeeds.
  virtual Status remove(const std::string& key) = 0;
};

// The Secret Service (GNOME Keyring, KWallet) through libsecret: one item per
// key with the attributes service and account.
std::shared_ptr<Keychain> make_secret_service_keychain(std::string service = kKeychainService);

// In memory, for tests: entries live in the object, and failures can be
// injected per operation.
class MemoryKeychain : public Keychain {
 public:
  enum class Op { get, set, remove };

  Result<std::optional<std::string>> get(const std::string& key) override;
  Status set(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;

  // The next `count` calls of the operation fail with the sentence.
  void fail_next(Op op, std::string sentence, int count = 1);
  std::map<std::string, std::string> entries() const;
  int calls() const;

 private:
  std::optional<std::string> take_failure(Op op);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::map<Op, std::pair<std::string, int>> failures_;
  int calls_ = 0;
};

}  // namespace cvn::os
