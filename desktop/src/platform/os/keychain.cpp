#include "platform/os/keychain.hpp"

namespace cvn::os {

std::optional<std::string> MemoryKeychain::take_failure(Op op) {
  ++calls_;
  auto it = failures_.find(op);
  if (it == failures_.end() || it->second.second <= 0) return std::nullopt;
  std::string sentence = it->second.first;
  if (--it->second.second == 0) failures_.erase(it);
  return sentence;
}

Result<std::optional<std::string>> MemoryKeychain::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure(Op::get)) return fail(*f);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryKeychain::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure(Op::set)) return fail(*f);
  entries_[key] = value;
  return ok();
}

Status MemoryKeychain::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto f = take_failure(Op::remove)) return fail(*f);
  entries_.erase(key);
  return ok();
}

void MemoryKeychain::fail_next(Op op, std::string sentence, int count) {
  std::lock_guard lock(mutex_);
  failures_[op] = {std::move(sentence), count};
}

std::map<std::string, std::string> MemoryKeychain::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

int MemoryKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace cvn::os
