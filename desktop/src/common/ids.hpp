#pragma once
// Clock in milliseconds, identifiers and random text. Safe from any thread.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace cvn::common {

// Milliseconds since 1970-01-01 00:00 UTC from the wall clock; 0 before 1970.
std::uint64_t now_unix_millis();
std::uint64_t unix_millis(std::chrono::system_clock::time_point t);

// Base 36 (0-9, a-z), most significant digit first, no leading zeros.
std::string format_base36(std::uint64_t value);
// now_unix_millis in base 36: ids that sort roughly by creation time.
std::string format_now_base36();

// Random version-4 UUID, lower-case 8-4-4-4-12 form.
std::string new_uuid_v4();

// prefix + "_" + a version-7 UUID; later calls in this process sort after
// earlier ones, whichever thread makes them.
std::string new_prefixed_id(std::string_view prefix);

// n characters drawn uniformly from 0-9 and a-z.
std::string random_string(std::size_t n);
// Appends n such characters.
void random_base36_chars(std::string& out, std::size_t n);

// Fills `out` from a cryptographically strong generator (OpenSSL's per-thread
// DRBG, seeded by the operating system).
void fill_random(void* out, std::size_t size);

// Version-7 UUIDs (RFC 9562): 48-bit Unix milliseconds, then a 42-bit counter
// that starts at a random value each new millisecond and counts up within
// one, then 32 random bits. A clock that steps back reuses the last
// millisecond, so the order of issue is the sort order. The process-wide
// instance sits behind new_prefixed_id; tests drive their own clock.
class UuidV7Generator {
 public:
  std::string next(std::uint64_t now_ms);

 private:
  std::mutex mutex_;
  std::uint64_t last_ms_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace cvn::common
