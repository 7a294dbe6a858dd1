#include "common/ids.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>

#include <openssl/rand.h>
#include <sys/random.h>

namespace cvn::common {
namespace {

constexpr char kDigits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kHex[] = "0123456789abcdef";
constexpr std::uint64_t kCounterBits = 42;
constexpr std::uint64_t kCounterMask = (std::uint64_t{1} << kCounterBits) - 1;

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  fill_random(&v, sizeof v);
  return v;
}

std::string format_uuid(const std::array<std::uint8_t, 16>& b) {
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0x0f]);
  }
  return s;
}

}  // namespace

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_unix_millis() { return unix_millis(std::chrono::system_clock::now()); }

std::string format_base36(std::uint64_t value) {
  char buf[16];  // 2^64 needs 13 digits in base 36
  std::size_t at = sizeof buf;
  do {
    buf[--at] = kDigits36[value % 36];
    value /= 36;
  } while (value != 0);
  return std::string(buf + at, sizeof buf - at);
}

std::string format_now_base36() { return format_base36(now_unix_millis()); }

void fill_random(void* out, std::size_t size) {
  if (size == 0) return;
  if (size <= static_cast<std::size_t>(INT32_MAX) &&
      RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1)
    return;
  // OpenSSL's generator failed (it practically never does): ask the kernel.
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no source of random bytes is available");
    }
    p += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return format_uuid(b);
}

std::string UuidV7Generator::next(std::uint64_t now_ms) {
  const std::uint64_t tail = random_u64();  // drawn outside the lock
  std::uint64_t ms = 0;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(mutex_);
    if (now_ms > last_ms_) {
      last_ms_ = now_ms;
      // Top counter bit clear: at least 2^41 ids fit in this millisecond.
      counter_ = (tail >> 32) & (kCounterMask >> 1);
    } else if (++counter_ > kCounterMask) {
      ++last_ms_;  // counter exhausted: borrow the next millisecond
      counter_ = (tail >> 32) & (kCounterMask >> 1);
    }
    ms = last_ms_ & 0xffff'ffff'ffffULL;
    counter = counter_;
  }
  const std::uint64_t rand_a = counter >> 30;                // 12 bits
  const std::uint64_t rand_b = ((counter & 0x3fff'ffffULL) << 32) | (tail & 0xffff'ffffULL);  // 62 bits
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x70 | (rand_a >> 8));
  b[7] = static_cast<std::uint8_t>(rand_a);
  b[8] = static_cast<std::uint8_t>(0x80 | (rand_b >> 56));
  for (int i = 9; i < 16; ++i) b[i] = static_cast<std::uint8_t>(rand_b >> (8 * (15 - i)));
  return format_uuid(b);
}

std::string new_prefixed_id(std::string_view prefix) {
  static UuidV7Generator generator;
  std::string id;
  id.reserve(prefix.size() + 37);
  id.append(prefix);
  id.push_back('_');
  id.append(generator.next(now_unix_millis()));
  return id;
}

std::string random_string(std::size_t n) {
  std::string s;
  s.reserve(n);
  unsigned char pool[64];
  std::size_t left = 0;
  while (s.size() < n) {
    if (left == 0) {
      fill_random(pool, sizeof pool);
      left = sizeof pool;
    }
    const unsigned char byte = pool[--left];
    // 252 = 7 * 36: rejecting the top four values keeps the digits uniform.
    if (byte < 252) s.push_back(kDigits36[byte % 36]);
  }
  return s;
}

void random_base36_chars(std::string& out, std::size_t n) { out += random_string(n); }

}  // namespace cvn::common
