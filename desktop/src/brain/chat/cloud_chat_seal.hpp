#pragma once
// End-to-end sealing of cloud chat messages and files, and of secrets kept
// inside JSON documents. Pure functions of their arguments and the random
// source: X25519 (RFC 7748), HKDF-SHA-256 (RFC 5869), AES-256-GCM with
// 12-byte nonces and 16-byte tags, standard base64 with "=" padding read
// strictly. The service relays sealed payloads without being able to read them.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "common/base64.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::chat {

using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kSealScheme = "x25519-hkdf-sha256-aes256gcm";
inline constexpr std::int64_t kSealVersion = 1;
// The HKDF salt of every key wrap; the same on every computer.
inline constexpr std::string_view kSealLabel = "qzt-bind-r7";
inline constexpr std::string_view kFileLabel = ":file";

// ---------------------------------------------------------------- base64, UUIDs

using common::base64_encode;
// Standard alphabet; canonical "=" padding, no stray trailing bits, no white
// space. None for anything else.
std::optional<std::string> base64_decode(std::string_view text);

// A UUID as its 16 bytes in the order its hexadecimal digits are written.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // Lower-case 8-4-4-4-12.
  std::string text() const;
  std::string_view raw() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
  friend bool operator==(const Uuid&, const Uuid&) = default;
};
// Hyphenated, braced, "urn:uuid:" and plain 32-digit forms, either case. No
// surrounding white space.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace cvn::chat

namespace cvn {
template <>
struct RecordValue<chat::Uuid> {
  static Result<chat::Uuid> read(const boost::json::value& v);
  static boost::json::value write(const chat::Uuid& u);
};
}  // namespace cvn

namespace cvn::chat {

// ---------------------------------------------------------------- records

// One member computer's key (the answer of a chat's key list).
struct DeviceKeyView {
  Uuid device;
  Uuid user;
  std::string public_key;  // base64 of 32 bytes

  static constexpr auto record() {
    return cvn::record<DeviceKeyView>("DeviceKeyView", cvn::field("device", &DeviceKeyView::device, cvn::required),
                                      cvn::field("user", &DeviceKeyView::user),
                                      cvn::field("public_key", &DeviceKeyView::public_key, cvn::required));
  }
};

struct WrappedKey {
  Uuid device;
  std::string epk;    // base64, 32 bytes
  std::string nonce;  // base64, 12 bytes
  std::string key;    // base64, 48 bytes

  static constexpr auto record() {
    return cvn::record<WrappedKey>("WrappedKey", cvn::field("device", &WrappedKey::device, cvn::required),
                                   cvn::field("epk", &WrappedKey::epk, cvn::required),
                                   cvn::field("nonce", &WrappedKey::nonce, cvn::required),
                                   cvn::field("key", &WrappedKey::key, cvn::required));
  }
};

struct Envelope {
  std::int64_t v = kSealVersion;
  std::string alg{kSealScheme};
  std::string nonce;
  std::optional<std::string> file_nonce;
  std::vector<WrappedKey> keys;

  static constexpr auto record() {
    return cvn::record<Envelope>("Envelope", cvn::field("v", &Envelope::v, cvn::required),
                                 cvn::field("alg", &Envelope::alg, cvn::required),
                                 cvn::field("nonce", &Envelope::nonce, cvn::required),
                                 cvn::field("file_nonce", &Envelope::file_nonce, cvn::skip_if_none),
                                 cvn::field("keys", &Envelope::keys, cvn::required));
  }
};

struct SealedChatPayload {
  Envelope envelope;
  std::string body;                 // ciphertext followed by the tag
  std::optional<std::string> file;  // likewise, when a file was sealed
};

enum class SealOpenError { not_addressed, damaged, unknown_scheme };

// ---------------------------------------------------------------- building blocks

// X25519(secret, base point 9).
Key32 x25519_public_key(const Key32& secret);
// None when the result is all zero (a low-order point).
std::optional<Key32> x25519_shared(const Key32& secret, const Key32& peer_public);
std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length);
Key32 derive_chat_wrap_key(const Key32& shared, const Key32& epk, const Key32& recipient_public);
// None when the text is not base64 or not exactly 32 bytes.
std::optional<Key32> decode_chat_public_key(std::string_view text);
// Ciphertext followed by the tag.
std::string chat_aead_seal(const Key32& key, std::string_view nonce, std::string_view plaintext, std::string_view aad);
// None when the nonce is not 12 bytes, the input is shorter than the tag, or
// authentication fails.
std::optional<std::string> chat_aead_open(const Key32& key, std::string_view nonce, std::string_view sealed,
                                          std::string_view aad);

// ---------------------------------------------------------------- chat payloads

// Recipients whose key is unusable are left out; never fails.
SealedChatPayload seal_chat_payload(const std::vector<DeviceKeyView>& recipients, const Uuid& chat,
                                    std::string_view body, std::optional<std::string_view> file);
std::expected<Key32, SealOpenError> open_chat_message_key(const Key32& device_secret, const Uuid& device,
                                                          const Envelope& envelope);
// `body` is the base64 text found in a message's `body`.
std::expected<std::string, SealOpenError> open_chat_body(const Key32& device_secret, const Uuid& device,
                                                         const Uuid& chat, const Envelope& envelope,
                                                         std::string_view body);
// `file` is the raw ciphertext as downloaded.
std::expected<std::string, SealOpenError> open_chat_file(const Key32& device_secret, const Uuid& device,
                                                         const Uuid& chat, const Envelope& envelope,
                                                         std::string_view file);

// ---------------------------------------------------------------- secrets in documents

struct Sealed {
  std::string n;  // base64 of the 12-byte nonce
  std::string c;  // base64 of the ciphertext and tag

  static constexpr auto record() {
    return cvn::record<Sealed>("Sealed", cvn::field("n", &Sealed::n, cvn::required),
                               cvn::field("c", &Sealed::c, cvn::required));
  }
};

std::optional<Sealed> seal_secret_text(const Key32& key, std::string_view plaintext, std::string_view aad);
std::optional<std::string> open_sealed_secret(const Key32& key, const Sealed& sealed, std::string_view aad);
// As open_sealed_secret, and none when the bytes are not UTF-8.
std::optional<std::string> open_sealed_secret_text(const Key32& key, const Sealed& sealed, std::string_view aad);

}  // namespace cvn::chat
