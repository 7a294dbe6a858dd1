#include "brain/chat/cloud_chat_seal.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::chat {
namespace {

std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

std::string hex(std::string_view b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

Key32 key_of(std::string_view h) {
  Key32 k{};
  const auto b = unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

std::string_view view(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

const Uuid kChatA = *parse_uuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const Uuid kChatB = *parse_uuid("11111111-2222-3333-4444-555555555555");
const Uuid kDevice1 = *parse_uuid("aaaaaaaa-0000-4000-8000-000000000001");
const Uuid kDevice2 = *parse_uuid("aaaaaaaa-0000-4000-8000-000000000002");

struct Member {
  Key32 secret;
  Uuid device;
  DeviceKeyView view() const {
    Key32 pub = x25519_public_key(secret);
    return DeviceKeyView{device, device, base64_encode(chat::view(pub))};
  }
};

Member member(Uuid device, char fill) {
  Key32 s{};
  s.fill(static_cast<std::uint8_t>(fill));
  return {s, device};
}

TEST(ChatSealVectors, X25519FromRfc7748) {
  // Section 5.2, first test vector.
  auto out = x25519_shared(key_of("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                           key_of("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(view(*out)), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Section 6.1: the Diffie-Hellman example.
  const Key32 alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key32 bob = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(view(x25519_public_key(alice))), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(view(x25519_public_key(bob))), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(view(*x25519_shared(alice, x25519_public_key(bob)))), shared);
  EXPECT_EQ(hex(view(*x25519_shared(bob, x25519_public_key(alice)))), shared);
  // A low-order point gives an all-zero secret, which is refused.
  EXPECT_FALSE(x25519_shared(alice, Key32{}));
}

TEST(ChatSealVectors, HkdfFromRfc5869) {
  // Test case 1.
  EXPECT_EQ(hex(hkdf_sha256(std::string(22, '\x0b'), unhex("000102030405060708090a0b0c"),
                            unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt, no info.
  EXPECT_EQ(hex(hkdf_sha256(std::string(22, '\x0b'), "", "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(ChatSealBase64, StrictReading) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"", ""},           {"Zg==", "f"},       {"Zm8=", "fo"},     {"Zm9v", "foo"},
      {"Zg", std::nullopt},   // padding missing
      {"Zh==", std::nullopt},  // stray trailing bits
      {"Zm9=", std::nullopt},  // stray trailing bits
      {"Zm 9v", std::nullopt}, {"Zm9v\n", std::nullopt}, {"Z===", std::nullopt}, {"Zg==Zg==", std::nullopt},
      {"-_8=", std::nullopt},  // URL-safe alphabet
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.bytes) << c.text;
      EXPECT_EQ(base64_encode(*got), c.text);
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(ChatSealUuid, FormsThatParse) {
  const std::string want = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  for (std::string_view t : {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                             "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                             "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}) {
    auto u = parse_uuid(t);
    ASSERT_TRUE(u) << t;
    EXPECT_EQ(u->text(), want);
  }
  for (std::string_view t : {"", " 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",
                             "0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0-", "not a uuid"})
    EXPECT_FALSE(parse_uuid(t)) << t;
  EXPECT_EQ(unhex("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), std::string(parse_uuid(want)->raw()));
}

TEST(ChatSeal, RoundTripForEveryRecipientWithExactShape) {
  const Member a = member(kDevice1, 1), b = member(kDevice2, 2);
  auto sealed = seal_chat_payload({a.view(), b.view()}, kChatA, "hello there", std::nullopt);
  ASSERT_EQ(sealed.envelope.keys.size(), 2u);
  EXPECT_EQ(json::dump(write_record(sealed.envelope)).substr(0, 48),
            R"({"v":1,"alg":"x25519-hkdf-sha256-aes256gcm","non)");
  const auto env = write_record(sealed.envelope).as_object();
  ASSERT_EQ(env.size(), 4u);  // no file_nonce without a file
  const auto& k0 = sealed.envelope.keys[0];
  EXPECT_EQ(k0.device, kDevice1);
  EXPECT_EQ(k0.epk.size(), 44u);
  EXPECT_EQ(k0.nonce.size(), 16u);
  EXPECT_EQ(k0.key.size(), 64u);
  EXPECT_EQ(sealed.body.size(), std::string("hello there").size() + 16);
  for (const Member* m : {&a, &b}) {
    auto text = open_chat_body(m->secret, m->device, kChatA, sealed.envelope, base64_encode(sealed.body));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hello there");
  }
  // Fresh material every call.
  auto again = seal_chat_payload({a.view()}, kChatA, "hello there", std::nullopt);
  EXPECT_NE(again.envelope.nonce, sealed.envelope.nonce);
  EXPECT_NE(again.envelope.keys[0].epk, sealed.envelope.keys[0].epk);
}

TEST(ChatSeal, EmptyBodyAndFileRoundTrip) {
  const Member a = member(kDevice1, 7);
  const std::string bytes = std::string("\xff\xfe\x00 binary", 9);
  auto sealed = seal_chat_payload({a.view()}, kChatA, "", std::string_view(bytes));
  EXPECT_EQ(base64_encode(sealed.body).size(), 24u);
  ASSERT_TRUE(sealed.envelope.file_nonce);
  EXPECT_EQ(*open_chat_body(a.secret, a.device, kChatA, sealed.envelope, base64_encode(sealed.body)), "");
  auto file = open_chat_file(a.secret, a.device, kChatA, sealed.envelope, *sealed.file);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, bytes);
  // Not UTF-8: refused as a body, fine as a file.
  auto as_body = seal_chat_payload({a.view()}, kChatA, bytes, std::nullopt);
  EXPECT_EQ(open_chat_body(a.secret, a.device, kChatA, as_body.envelope, base64_encode(as_body.body)).error(),
            SealOpenError::damaged);
}

TEST(ChatSeal, UnusableRecipientsAreSkippedInOrder) {
  const Member a = member(kDevice1, 1), b = member(kDevice2, 2);
  DeviceKeyView short_key{kDevice1, kDevice1, base64_encode(std::string(31, 'x'))};
  DeviceKeyView long_key{kDevice1, kDevice1, base64_encode(std::string(33, 'x'))};
  DeviceKeyView not_b64{kDevice1, kDevice1, "not base64!"};
  DeviceKeyView low_order{kDevice1, kDevice1, base64_encode(std::string(32, '\0'))};
  auto sealed = seal_chat_payload({short_key, a.view(), long_key, not_b64, low_order, b.view()}, kChatA, "x",
                                  std::nullopt);
  ASSERT_EQ(sealed.envelope.keys.size(), 2u);
  EXPECT_EQ(sealed.envelope.keys[0].device, kDevice1);
  EXPECT_EQ(sealed.envelope.keys[1].device, kDevice2);
}

TEST(ChatSeal, EveryTamperingIsRefused) {
  const Member a = member(kDevice1, 3), b = member(kDevice2, 4);
  const auto sealed = seal_chat_payload({a.view(), b.view()}, kChatA, "secret", std::string_view("file bytes"));
  const std::string body = base64_encode(sealed.body);
  const auto flip_b64 = [](const std::string& b64, std::size_t at) {
    auto raw = *base64_decode(b64);
    raw[at] = static_cast<char>(raw[at] ^ 1);
    return base64_encode(raw);
  };
  struct Case {
    std::string name;
    Envelope env;
    std::string body;
    Uuid chat;
    SealOpenError want;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string name, auto change, SealOpenError want = SealOpenError::damaged) {
    Case c{std::move(name), sealed.envelope, body, kChatA, want};
    change(c);
    cases.push_back(std::move(c));
  };
  add("body nonce", [&](Case& c) { c.env.nonce = flip_b64(c.env.nonce, 0); });
  add("tag", [&](Case& c) { c.body = flip_b64(c.body, sealed.body.size() - 1); });
  add("ciphertext", [&](Case& c) { c.body = flip_b64(c.body, 0); });
  add("aad: another chat", [&](Case& c) { c.chat = kChatB; });
  add("wrapped key", [&](Case& c) { c.env.keys[0].key = flip_b64(c.env.keys[0].key, 3); });
  add("wrap nonce", [&](Case& c) { c.env.keys[0].nonce = flip_b64(c.env.keys[0].nonce, 3); });
  add("epk", [&](Case& c) { c.env.keys[0].epk = flip_b64(c.env.keys[0].epk, 5); });
  add("another device's entry copied", [&](Case& c) {
    c.env.keys[0] = c.env.keys[1];
    c.env.keys[0].device = kDevice1;
  });
  add("nonce without padding", [&](Case& c) { c.env.keys[0].nonce.pop_back(); });
  add("body without padding", [&](Case& c) {
    while (!c.body.empty() && c.body.back() == '=') c.body.pop_back();
    if (c.body.size() % 4 == 0) c.body.pop_back();
  });
  add("broken first of two entries", [&](Case& c) {
    c.env.keys.insert(c.env.keys.begin(), c.env.keys[0]);
    c.env.keys[0].key = flip_b64(c.env.keys[0].key, 0);
  });
  add("version 2", [&](Case& c) { c.env.v = 2; }, SealOpenError::unknown_scheme);
  add("other scheme", [&](Case& c) { c.env.alg = "x25519-hkdf-sha512-aes256gcm"; }, SealOpenError::unknown_scheme);
  add("not addressed", [&](Case& c) { c.env.keys.erase(c.env.keys.begin()); }, SealOpenError::not_addressed);
  add("empty key list", [&](Case& c) { c.env.keys.clear(); }, SealOpenError::not_addressed);
  for (const auto& c : cases) {
    auto r = open_chat_body(a.secret, a.device, c.chat, c.env, c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // A file does not open as a body, nor a body as a file (the ":file" label).
  EXPECT_FALSE(open_chat_body(a.secret, a.device, kChatA, sealed.envelope, base64_encode(*sealed.file)));
  EXPECT_FALSE(open_chat_file(a.secret, a.device, kChatA, sealed.envelope, sealed.body));
  // A sealed file is refused when its nonce, its tag or its chat (the AAD) changed.
  auto file_nonce_flipped = sealed.envelope;
  file_nonce_flipped.file_nonce = flip_b64(*sealed.envelope.file_nonce, 0);
  EXPECT_EQ(open_chat_file(a.secret, a.device, kChatA, file_nonce_flipped, *sealed.file).error(),
            SealOpenError::damaged);
  auto file_tag_flipped = *sealed.file;
  file_tag_flipped.back() = static_cast<char>(file_tag_flipped.back() ^ 1);
  EXPECT_EQ(open_chat_file(a.secret, a.device, kChatA, sealed.envelope, file_tag_flipped).error(),
            SealOpenError::damaged);
  EXPECT_EQ(open_chat_file(a.secret, a.device, kChatB, sealed.envelope, *sealed.file).error(),
            SealOpenError::damaged);
  EXPECT_EQ(*open_chat_file(b.secret, b.device, kChatA, sealed.envelope, *sealed.file), "file bytes");
  // Without a file nonce a file never opens.
  auto no_file = sealed.envelope;
  no_file.file_nonce.reset();
  EXPECT_EQ(open_chat_file(a.secret, a.device, kChatA, no_file, *sealed.file).error(), SealOpenError::damaged);
}

TEST(SealedSecrets, RoundTripAndRefusals) {
  Key32 key{};
  key.fill(9);
  auto s = seal_secret_text(key, "", "aad");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->n.size(), 16u);
  EXPECT_EQ(s->c.size(), 24u);
  EXPECT_EQ(*open_sealed_secret_text(key, *s, "aad"), "");

  auto a = *seal_secret_text(key, "card 4111", "login:1:password");
  auto b = *seal_secret_text(key, "card 4111", "login:1:password");
  EXPECT_NE(a.n, b.n);
  EXPECT_NE(a.c, b.c);
  EXPECT_EQ(*open_sealed_secret_text(key, a, "login:1:password"), "card 4111");
  EXPECT_FALSE(open_sealed_secret(key, a, "login:2:password"));
  Key32 other = key;
  other[0] ^= 1;
  EXPECT_FALSE(open_sealed_secret(other, a, "login:1:password"));

  const auto with = [&](auto change) {
    Sealed x = a;
    change(x);
    return open_sealed_secret(key, x, "login:1:password");
  };
  EXPECT_FALSE(with([](Sealed& x) { x.n = base64_encode(std::string(11, 'n')); }));
  EXPECT_FALSE(with([](Sealed& x) { x.n = base64_encode(std::string(13, 'n')); }));
  EXPECT_FALSE(with([](Sealed& x) { x.n.pop_back(); }));
  EXPECT_FALSE(with([](Sealed& x) { x.c = base64_encode(std::string(15, 'c')); }));

  auto bad = *seal_secret_text(key, "\xc3\x28", "");
  EXPECT_FALSE(open_sealed_secret_text(key, bad, ""));
  EXPECT_EQ(*open_sealed_secret(key, bad, ""), "\xc3\x28");
}

}  // namespace
}  // namespace cvn::chat
