#include "brain/providers/utf8_text.hpp"

#include <cstdint>
#include <cstring>

namespace cvn::providers {

namespace {

struct Step {
  std::size_t size;  // bytes consumed
  enum { ok, bad, cut } kind;
};

// One character at `i`: well-formed, a maximal invalid subpart, or a valid
// start that the end of the text cut off.
Step step_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, Step::ok};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, Step::bad};
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + n >= s.size()) return {n, Step::cut};
    const auto c = static_cast<unsigned char>(s[i + n]);
    if (c < lo || c > hi) return {n, Step::bad};
    ++n;
    lo = 0x80;
    hi = 0xBF;
  }
  return {n, Step::ok};
}

// Bytes of plain ASCII from `i`, eight at a time where possible.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

}  // namespace

Utf8Scan scan_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_run(bytes, i);
    if (i >= bytes.size()) break;
    const Step st = step_at(bytes, i);
    if (st.kind == Step::cut) return {i, Utf8Scan::Stop::incomplete_tail};
    if (st.kind == Step::bad) return {i, Utf8Scan::Stop::invalid};
    i += st.size;
  }
  return {i, Utf8Scan::Stop::end};
}

std::string utf8_lossy(std::string_view bytes) {
  const Utf8Scan first = scan_utf8(bytes);
  if (first.stop == Utf8Scan::Stop::end) return std::string(bytes);
  std::string out(bytes.substr(0, first.valid));
  for (std::size_t i = first.valid; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    if (st.kind == Step::ok)
      out.append(bytes.data() + i, st.size);
    else
      out += "\uFFFD";
    i += st.size;
  }
  return out;
}

}  // namespace cvn::providers
