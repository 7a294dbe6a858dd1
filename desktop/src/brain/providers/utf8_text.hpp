#pragma once
// UTF-8 checks for bytes that arrive from providers: how much of a buffer is
// valid, and a lossy decoding that puts U+FFFD for each maximal invalid
// subpart (the same count as the WHATWG decoder and Rust's from_utf8_lossy).
#include <cstddef>
#include <string>
#include <string_view>

namespace cvn::providers {

struct Utf8Scan {
  enum class Stop { end, incomplete_tail, invalid };
  std::size_t valid = 0;  // bytes of well-formed text from the start
  Stop stop = Stop::end;
};

// Scans from the start; `incomplete_tail` means the only problem is a
// sequence cut off at the very end.
Utf8Scan scan_utf8(std::string_view bytes);

std::string utf8_lossy(std::string_view bytes);

}  // namespace cvn::providers
