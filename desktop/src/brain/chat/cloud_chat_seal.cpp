#include "brain/chat/cloud_chat_seal.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "common/text.hpp"
#include "common/ids.hpp"

namespace cvn::chat {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view as_view(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

Key32 to_key(std::string_view bytes) {
  Key32 k{};
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  common::fill_random(out.data(), n);
  return out;
}

Key32 random_key() {
  Key32 k{};
  common::fill_random(k.data(), k.size());
  return k;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey x25519_private(const Key32& secret) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

// AES-256-GCM in place over `buf`; the tag is written to or checked against `tag`.
bool gcm(bool encrypt, const Key32& key, std::string_view nonce, std::uint8_t* buf, std::size_t len,
         std::string_view aad, std::uint8_t* tag) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                   : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (ok != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1)
    return false;
  ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv)
               : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv);
  if (ok != 1) return false;
  int out_len = 0;
  if (!aad.empty()) {
    const auto* a = reinterpret_cast<const unsigned char*>(aad.data());
    ok = encrypt ? EVP_EncryptUpdate(ctx.get(), nullptr, &out_len, a, static_cast<int>(aad.size()))
                 : EVP_DecryptUpdate(ctx.get(), nullptr, &out_len, a, static_cast<int>(aad.size()));
    if (ok != 1) return false;
  }
  if (len > 0) {
    if (len > static_cast<std::size_t>(INT32_MAX)) return false;
    ok = encrypt ? EVP_EncryptUpdate(ctx.get(), buf, &out_len, buf, static_cast<int>(len))
                 : EVP_DecryptUpdate(ctx.get(), buf, &out_len, buf, static_cast<int>(len));
    if (ok != 1) return false;
  }
  if (encrypt) {
    if (EVP_EncryptFinal_ex(ctx.get(), buf + len, &out_len) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) return false;
  return EVP_DecryptFinal_ex(ctx.get(), buf + len, &out_len) == 1;
}

// Overwrites the whole allocation, not only the used part.
void wipe(std::vector<std::uint8_t>& buf) {
  buf.resize(buf.capacity());
  if (!buf.empty()) OPENSSL_cleanse(buf.data(), buf.size());
  buf.clear();
  buf.shrink_to_fit();
}

bool is_utf8(std::string_view bytes) { return common::scan_utf8(bytes).valid == bytes.size(); }

WrappedKey wrap_for(const Uuid& device, const Key32& recipient_public, const Key32& content_key, bool& ok) {
  ok = false;
  const Key32 ephemeral = random_key();
  const Key32 epk = x25519_public_key(ephemeral);
  auto shared = x25519_shared(ephemeral, recipient_public);
  if (!shared) return {};
  const Key32 wrap_key = derive_chat_wrap_key(*shared, epk, recipient_public);
  const std::string nonce = random_bytes(kNonceSize);
  const std::string wrapped = chat_aead_seal(wrap_key, nonce, as_view(content_key), device.raw());
  ok = true;
  return WrappedKey{device, base64_encode(as_view(epk)), base64_encode(nonce), base64_encode(wrapped)};
}

}  // namespace

// ---------------------------------------------------------------- base64, UUIDs

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 4 - static_cast<int>(pad)) {
        v[k] = 0;
        continue;
      }
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (last && pad == 2) {
      if ((n & 0xFFFF) != 0) return std::nullopt;  // stray bits
      break;
    }
    out += static_cast<char>((n >> 8) & 0xFF);
    if (last && pad == 1) {
      if ((n & 0xFF) != 0) return std::nullopt;
      break;
    }
    out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string Uuid::text() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() == 45 && (text.starts_with("urn:uuid:") || text.starts_with("URN:UUID:"))) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return u;
}

// ---------------------------------------------------------------- building blocks

Key32 x25519_public_key(const Key32& secret) {
  Pkey key = x25519_private(secret);
  Key32 pub{};
  std::size_t len = pub.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    throw std::runtime_error("X25519 does not fail on a 32-byte secret");
  return pub;
}

std::optional<Key32> x25519_shared(const Key32& secret, const Key32& peer_public) {
  Pkey mine = x25519_private(secret);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!mine || !peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
    return std::nullopt;
  Key32 out{};
  std::size_t len = out.size();
  // OpenSSL refuses an all-zero result itself; the check below keeps that
  // rule whatever the library version does.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) return std::nullopt;
  std::uint8_t any = 0;
  for (auto b : out) any |= b;
  if (any == 0) return std::nullopt;
  return out;
}

std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (!ctx) throw std::runtime_error("HKDF is not available");
  char digest[] = "SHA256";
  // OpenSSL takes non-const pointers but does not write through them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(length, '\0');
  const int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), length, params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("HKDF-SHA256 failed");
  return out;
}

Key32 derive_chat_wrap_key(const Key32& shared, const Key32& epk, const Key32& recipient_public) {
  std::string info(as_view(epk));
  info += as_view(recipient_public);
  return to_key(hkdf_sha256(as_view(shared), kSealLabel, info, 32));
}

std::optional<Key32> decode_chat_public_key(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return to_key(*bytes);
}

std::string chat_aead_seal(const Key32& key, std::string_view nonce, std::string_view plaintext,
                           std::string_view aad) {
  std::string out(plaintext.size() + kTagSize, '\0');
  std::memcpy(out.data(), plaintext.data(), plaintext.size());
  auto* buf = reinterpret_cast<std::uint8_t*>(out.data());
  if (!gcm(true, key, nonce, buf, plaintext.size(), aad, buf + plaintext.size()))
    throw std::runtime_error("AES-GCM encryption does not fail on a valid key");
  return out;
}

std::optional<std::string> chat_aead_open(const Key32& key, std::string_view nonce, std::string_view sealed,
                                          std::string_view aad) {
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
  const std::size_t len = sealed.size() - kTagSize;
  std::string out(sealed);
  auto* buf = reinterpret_cast<std::uint8_t*>(out.data());
  if (!gcm(false, key, nonce, buf, len, aad, buf + len)) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// ---------------------------------------------------------------- chat payloads

SealedChatPayload seal_chat_payload(const std::vector<DeviceKeyView>& recipients, const Uuid& chat,
                                    std::string_view body, std::optional<std::string_view> file) {
  const Key32 content_key = random_key();
  SealedChatPayload out;
  const std::string body_nonce = random_bytes(kNonceSize);
  out.body = chat_aead_seal(content_key, body_nonce, body, chat.raw());
  out.envelope.nonce = base64_encode(body_nonce);
  if (file) {
    const std::string file_nonce = random_bytes(kNonceSize);
    std::string aad(chat.raw());
    aad += kFileLabel;
    out.file = chat_aead_seal(content_key, file_nonce, *file, aad);
    out.envelope.file_nonce = base64_encode(file_nonce);
  }
  for (const auto& r : recipients) {
    auto pub = decode_chat_public_key(r.public_key);
    if (!pub) continue;
    bool ok = false;
    auto wrapped = wrap_for(r.device, *pub, content_key, ok);
    if (ok) out.envelope.keys.push_back(std::move(wrapped));
  }
  return out;
}

std::expected<Key32, SealOpenError> open_chat_message_key(const Key32& device_secret, const Uuid& device,
                                                          const Envelope& envelope) {
  if (envelope.alg != kSealScheme || envelope.v != kSealVersion) return std::unexpected(SealOpenError::unknown_scheme);
  const WrappedKey* entry = nullptr;
  for (const auto& k : envelope.keys)
    if (k.device == device) {
      entry = &k;
      break;
    }
  if (!entry) return std::unexpected(SealOpenError::not_addressed);
  auto epk = decode_chat_public_key(entry->epk);
  if (!epk) return std::unexpected(SealOpenError::damaged);
  auto shared = x25519_shared(device_secret, *epk);
  if (!shared) return std::unexpected(SealOpenError::damaged);
  const Key32 wrap_key = derive_chat_wrap_key(*shared, *epk, x25519_public_key(device_secret));
  auto nonce = base64_decode(entry->nonce);
  auto wrapped = base64_decode(entry->key);
  if (!nonce || !wrapped || nonce->size() != kNonceSize) return std::unexpected(SealOpenError::damaged);
  auto key = chat_aead_open(wrap_key, *nonce, *wrapped, device.raw());
  if (!key || key->size() != 32) return std::unexpected(SealOpenError::damaged);
  Key32 out = to_key(*key);
  OPENSSL_cleanse(key->data(), key->size());
  return out;
}

std::expected<std::string, SealOpenError> open_chat_body(const Key32& device_secret, const Uuid& device,
                                                         const Uuid& chat, const Envelope& envelope,
                                                         std::string_view body) {
  auto key = open_chat_message_key(device_secret, device, envelope);
  if (!key) return std::unexpected(key.error());
  auto nonce = base64_decode(envelope.nonce);
  auto sealed = base64_decode(body);
  if (!nonce || !sealed || nonce->size() != kNonceSize) return std::unexpected(SealOpenError::damaged);
  auto text = chat_aead_open(*key, *nonce, *sealed, chat.raw());
  if (!text || !is_utf8(*text)) return std::unexpected(SealOpenError::damaged);
  return std::move(*text);
}

std::expected<std::string, SealOpenError> open_chat_file(const Key32& device_secret, const Uuid& device,
                                                         const Uuid& chat, const Envelope& envelope,
                                                         std::string_view file) {
  auto key = open_chat_message_key(device_secret, device, envelope);
  if (!key) return std::unexpected(key.error());
  if (!envelope.file_nonce) return std::unexpected(SealOpenError::damaged);
  auto nonce = base64_decode(*envelope.file_nonce);
  if (!nonce || nonce->size() != kNonceSize) return std::unexpected(SealOpenError::damaged);
  std::string aad(chat.raw());
  aad += kFileLabel;
  auto bytes = chat_aead_open(*key, *nonce, file, aad);
  if (!bytes) return std::unexpected(SealOpenError::damaged);
  return std::move(*bytes);
}

// ---------------------------------------------------------------- secrets in documents

std::optional<Sealed> seal_secret_text(const Key32& key, std::string_view plaintext, std::string_view aad) {
  const std::string nonce = random_bytes(kNonceSize);
  std::vector<std::uint8_t> buf(plaintext.begin(), plaintext.end());
  buf.resize(plaintext.size() + kTagSize);
  const bool ok = gcm(true, key, nonce, buf.data(), plaintext.size(), aad, buf.data() + plaintext.size());
  std::optional<Sealed> out;
  if (ok)
    out = Sealed{base64_encode(nonce),
                 base64_encode(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()))};
  wipe(buf);
  return out;
}

std::optional<std::string> open_sealed_secret(const Key32& key, const Sealed& sealed, std::string_view aad) {
  auto nonce = base64_decode(sealed.n);
  if (!nonce || nonce->size() != kNonceSize) return std::nullopt;
  auto c = base64_decode(sealed.c);
  if (!c || c->size() < kTagSize) return std::nullopt;
  std::vector<std::uint8_t> buf(c->begin(), c->end());
  const std::size_t len = buf.size() - kTagSize;
  if (!gcm(false, key, *nonce, buf.data(), len, aad, buf.data() + len)) {
    wipe(buf);
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(buf.data()), len);
  wipe(buf);
  return out;
}

std::optional<std::string> open_sealed_secret_text(const Key32& key, const Sealed& sealed, std::string_view aad) {
  auto bytes = open_sealed_secret(key, sealed, aad);
  if (!bytes) return std::nullopt;
  if (!is_utf8(*bytes)) {
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return std::nullopt;
  }
  return bytes;
}

}  // namespace cvn::chat

namespace cvn {

Result<chat::Uuid> RecordValue<chat::Uuid>::read(const boost::json::value& v) {
  const auto* s = v.if_string();
  if (!s) return fail(record_error::invalid_type(v, "a UUID"));
  auto u = chat::parse_uuid(*s);
  if (!u) return fail(record_error::invalid_value(v, "a UUID"));
  return *u;
}

boost::json::value RecordValue<chat::Uuid>::write(const chat::Uuid& u) { return boost::json::value(u.text()); }

}  // namespace cvn
