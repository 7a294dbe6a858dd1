#include "store/vault.hpp"

#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace cvn::store {
namespace {

std::string chunk_name(const std::string& name, std::size_t i) { return name + "#" + std::to_string(i); }

// Splits into pieces of at most `limit` characters (UTF-8 code points), so
// that no character is cut in two.
std::vector<std::string_view> split_chars(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t start = 0, chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == limit) {
      out.push_back(text.substr(start, i - start));
      start = i;
      chars = 0;
    }
    ++chars;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::uint64_t vault_text_hash(std::string_view text) {
  std::string data(text);
  data.push_back('\xff');
  unsigned char key[16] = {};
  unsigned char out[8] = {};
  unsigned int c_rounds = 1, d_rounds = 3;
  std::size_t size = sizeof out;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_SIPHASH, nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  std::size_t written = 0;
  const bool good = ctx && EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
                    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                    EVP_MAC_final(ctx, out, &written, sizeof out) == 1 && written == sizeof out;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!good) return 0;  // a hash of 0 only costs an extra keychain write
  std::uint64_t h = 0;
  for (int i = 7; i >= 0; --i) h = (h << 8) | out[i];
  return h;
}

SecretVault::SecretVault(std::shared_ptr<os::Keychain> keychain) : keychain_(std::move(keychain)) {}

std::shared_ptr<SecretVault> new_keyed_registry(std::shared_ptr<os::Keychain> keychain) {
  return std::make_shared<SecretVault>(std::move(keychain));
}

void SecretVault::remember(const std::string& name, std::uint64_t h) {
  std::lock_guard lock(hashes_mutex_);
  hashes_[name] = h;
}

void SecretVault::forget(const std::string& name) {
  std::lock_guard lock(hashes_mutex_);
  hashes_.erase(name);
}

bool SecretVault::knows(const std::string& name, std::uint64_t h) {
  std::lock_guard lock(hashes_mutex_);
  auto it = hashes_.find(name);
  return it != hashes_.end() && it->second == h;
}

VaultRead SecretVault::get(const std::string& name) {
  VaultRead r;
  auto whole = keychain_->get(name);
  if (!whole) {
    r.kind = VaultRead::Kind::failed;
    r.error = whole.error();
    return r;
  }
  bool stale_chunks = false;
  if (*whole) {
    auto first = keychain_->get(chunk_name(name, 0));
    stale_chunks = first && first->has_value();
    r.kind = VaultRead::Kind::found;
    r.text = std::move(**whole);
  } else {
    std::size_t read = 0;
    for (;; ++read) {
      auto chunk = keychain_->get(chunk_name(name, read));
      if (!chunk) {
        r.kind = VaultRead::Kind::failed;
        r.error = chunk.error();
        r.text.clear();
        return r;
      }
      if (!*chunk) break;
      r.text += **chunk;
    }
    r.kind = read > 0 ? VaultRead::Kind::found : VaultRead::Kind::absent;
  }
  // With stale chunks beside the entry, the next write must clean them up.
  if (r.kind == VaultRead::Kind::found && !stale_chunks) remember(name, vault_text_hash(r.text));
  return r;
}

Result<bool> SecretVault::delete_chunks_from(const std::string& name, std::size_t from) {
  bool first_existed = false;
  for (std::size_t i = from;; ++i) {
    const std::string chunk = chunk_name(name, i);
    auto present = keychain_->get(chunk);
    if (!present) return fail(present.error());
    if (!*present) return first_existed;
    if (i == from) first_existed = true;
    if (auto st = keychain_->remove(chunk); !st) return fail(st.error());
  }
}

Status SecretVault::set(const std::string& name, std::string_view text) {
  const std::uint64_t h = vault_text_hash(text);
  if (knows(name, h)) return ok();
  forget(name);
  if (text.size() <= kVaultChunkLimit) {
    if (auto st = keychain_->set(name, std::string(text)); !st) return st;
    if (auto gone = delete_chunks_from(name, 0); !gone) return fail(gone.error());
  } else {
    const auto pieces = split_chars(text, kVaultChunkLimit);
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (auto st = keychain_->set(chunk_name(name, i), std::string(pieces[i])); !st) return st;
    if (auto gone = delete_chunks_from(name, pieces.size()); !gone) return fail(gone.error());
    if (auto st = keychain_->remove(name); !st) return st;
  }
  remember(name, h);
  return ok();
}

VaultDelete SecretVault::remove(const std::string& name) {
  forget(name);
  auto present = keychain_->get(name);
  if (!present) return VaultDelete::failed;
  if (*present && !keychain_->remove(name)) return VaultDelete::failed;
  auto chunks = delete_chunks_from(name, 0);
  if (!chunks) return VaultDelete::failed;
  return (*present || *chunks) ? VaultDelete::deleted : VaultDelete::nothing;
}

}  // namespace cvn::store
