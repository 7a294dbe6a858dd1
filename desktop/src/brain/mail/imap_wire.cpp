#include "brain/mail/imap_wire.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

namespace cvn::mail {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_upper(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// The literal size announced at the end of a line part ("... {123}" or
// "{123+}"), without its line end.
std::optional<std::uint64_t> literal_announcement(std::string_view part) {
  if (part.empty() || part.back() != '}') return std::nullopt;
  const auto open = part.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  auto digits = part.substr(open + 1, part.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  return parse_imap_number(digits, UINT64_MAX);
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool at_line_end() const { return i_ >= s_.size() || s_[i_] == '\r' || s_[i_] == '\n'; }
  bool done() const { return i_ >= s_.size(); }
  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // Up to the next space or line end.
  std::string_view word() {
    const auto from = i_;
    while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
    return s_.substr(from, i_ - from);
  }
  // The rest of the current line, without its line end.
  std::string_view rest_of_line() {
    const auto from = i_;
    while (i_ < s_.size() && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
    return s_.substr(from, i_ - from);
  }

  bool value(ImapValue& out, int depth = 0) {
    if (done() || depth > 64) return false;
    const char c = s_[i_];
    if (c == '(') {
      ++i_;
      out.kind = ImapValue::Kind::list;
      for (;;) {
        skip_spaces();
        if (done()) return false;
        if (s_[i_] == ')') {
          ++i_;
          return true;
        }
        if (at_line_end()) return false;
        ImapValue item;
        if (!value(item, depth + 1)) return false;
        out.items.push_back(std::move(item));
      }
    }
    if (c == '"') return quoted(out);
    if (c == '{') return literal(out);
    if (c == ')' || at_line_end()) return false;
    const auto from = i_;
    while (i_ < s_.size()) {
      const char a = s_[i_];
      if (a == ' ' || a == '(' || a == ')' || a == '\r' || a == '\n') break;
      if (a == '[') {
        // A section ("BODY[HEADER.FIELDS (A B)]") may hold spaces and parentheses.
        const auto close = s_.find(']', i_);
        if (close == std::string_view::npos) return false;
        i_ = close + 1;
        continue;
      }
      ++i_;
    }
    out.text = std::string(s_.substr(from, i_ - from));
    out.kind = iequals(out.text, "NIL") ? ImapValue::Kind::nil : ImapValue::Kind::atom;
    if (out.kind == ImapValue::Kind::nil) out.text.clear();
    return true;
  }

 private:
  bool quoted(ImapValue& out) {
    ++i_;
    out.kind = ImapValue::Kind::string;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\' && i_ < s_.size()) c = s_[i_++];
      if (c == '\r' || c == '\n') return false;
      out.text.push_back(c);
    }
    return false;
  }

  bool literal(ImapValue& out) {
    const auto close = s_.find('}', i_);
    if (close == std::string_view::npos) return false;
    auto digits = s_.substr(i_ + 1, close - i_ - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    const auto n = parse_imap_number(digits, kMaxImapLiteralBytes);
    if (!n) return false;
    i_ = close + 1;
    if (i_ < s_.size() && s_[i_] == '\r') ++i_;
    if (i_ >= s_.size() || s_[i_] != '\n') return false;
    ++i_;
    if (s_.size() - i_ < *n) return false;
    out.kind = ImapValue::Kind::string;
    out.text = std::string(s_.substr(i_, *n));
    i_ += *n;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_status_word(std::string_view k) {
  return k == "OK" || k == "NO" || k == "BAD" || k == "BYE" || k == "PREAUTH";
}

std::string status_code(std::string_view text_after_status) {
  if (text_after_status.empty() || text_after_status.front() != '[') return {};
  const auto close = text_after_status.find(']');
  if (close == std::string_view::npos) return {};
  return std::string(text_after_status.substr(1, close - 1));
}

}  // namespace

bool ImapValue::is_atom(std::string_view upper_text) const {
  return kind == Kind::atom && iequals(text, upper_text);
}

bool ImapResponse::is_status() const { return is_status_word(keyword); }

std::optional<std::uint64_t> parse_imap_number(std::string_view s, std::uint64_t max) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// ---------------------------------------------------------------- framing

void ImapResponseFramer::feed(std::string_view bytes) {
  if (start_ > 0 && (start_ == buf_.size() || start_ >= 64 * 1024)) {
    buf_.erase(0, start_);
    pos_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  buf_.append(bytes);
}

Result<std::optional<std::string>> ImapResponseFramer::take() {
  for (;;) {
    if (literal_left_ > 0) {
      const auto n = std::min(buf_.size() - pos_, literal_left_);
      pos_ += n;
      literal_left_ -= n;
      scan_ = pos_;
      if (literal_left_ > 0) return std::optional<std::string>{};
    }
    const auto nl = buf_.find('\n', std::max(scan_, pos_));
    if (nl == std::string::npos) {
      scan_ = buf_.size();
      if (line_bytes_ + (buf_.size() - pos_) > kMaxImapLineBytes) return fail(std::string(kImapTooMuch));
      return std::optional<std::string>{};
    }
    const std::string_view part(buf_.data() + pos_, nl + 1 - pos_);
    line_bytes_ += part.size();
    if (line_bytes_ > kMaxImapLineBytes) return fail(std::string(kImapTooMuch));
    pos_ = scan_ = nl + 1;
    if (auto n = literal_announcement(without_line_end(part))) {
      if (*n > kMaxImapLiteralBytes - literal_bytes_) return fail(std::string(kImapTooMuch));
      literal_bytes_ += *n;
      literal_left_ = *n;
      continue;
    }
    std::string out = buf_.substr(start_, pos_ - start_);
    start_ = pos_;
    line_bytes_ = literal_bytes_ = 0;
    return std::optional<std::string>{std::move(out)};
  }
}

// ---------------------------------------------------------------- parsing

Result<ImapResponse> parse_imap_response(std::string_view bytes) {
  ImapResponse r;
  Parser p(bytes);
  if (bytes.starts_with("+")) {
    r.kind = ImapResponse::Kind::continuation;
    std::string_view rest = without_line_end(bytes.substr(0, bytes.find('\n') + 1)).substr(1);
    if (rest.starts_with(" ")) rest.remove_prefix(1);
    r.text = std::string(rest);
    return r;
  }
  const auto first = p.word();
  if (first.empty()) return fail("the server sent an empty line.");
  if (first == "*") {
    r.kind = ImapResponse::Kind::untagged;
    p.skip_spaces();
    auto w = p.word();
    if (auto n = parse_imap_number(w, UINT32_MAX)) {
      r.number = static_cast<std::uint32_t>(*n);
      p.skip_spaces();
      w = p.word();
    }
    r.keyword = upper(w);
  } else {
    r.kind = ImapResponse::Kind::tagged;
    r.tag = std::string(first);
    p.skip_spaces();
    r.keyword = upper(p.word());
  }
  if (r.keyword.empty()) return fail(fmt::format("the server sent a line it did not explain: {}",
                                                 without_line_end(bytes.substr(0, std::min<std::size_t>(bytes.size(), 200)))));
  if (r.kind == ImapResponse::Kind::tagged || (is_status_word(r.keyword) && !r.number)) {
    // The status and its text exactly as sent, for error sentences.
    Parser whole(bytes);
    whole.word();
    whole.skip_spaces();
    r.text = std::string(whole.rest_of_line());
    p.skip_spaces();
    r.code = status_code(p.rest_of_line());
    return r;
  }
  for (;;) {
    p.skip_spaces();
    if (p.at_line_end()) break;
    ImapValue v;
    if (!p.value(v)) break;  // keep what could be read; callers look only for what they asked
    r.data.push_back(std::move(v));
  }
  return r;
}

// ---------------------------------------------------------------- commands

ImapCommand& ImapCommand::raw(std::string_view text) {
  if (pieces_.back().literal) pieces_.push_back({});
  pieces_.back().bytes += ' ';
  pieces_.back().bytes += text;
  return *this;
}

ImapCommand& ImapCommand::string(std::string_view text) {
  const bool needs_literal = std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\r' || u == '\n' || u == 0 || u >= 0x80;
  });
  if (needs_literal) {
    raw(fmt::format("{{{}}}", text.size()));
    pieces_.push_back({std::string(text), true});
    return *this;
  }
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return raw(q);
}

// ---------------------------------------------------------------- FETCH items

std::string imap_flag_text(std::string_view flag) {
  static constexpr std::array<std::string_view, 7> kSystem = {"\\Seen",  "\\Answered", "\\Flagged", "\\Deleted",
                                                              "\\Draft", "\\Recent",   "\\*"};
  for (auto f : kSystem) {
    if (iequals(f, flag)) return std::string(f);
  }
  return std::string(flag);
}

std::optional<ImapFetchItems> read_fetch_items(ImapResponse& r) {
  if (r.kind != ImapResponse::Kind::untagged || r.keyword != "FETCH" || r.data.empty() ||
      r.data[0].kind != ImapValue::Kind::list) {
    return std::nullopt;
  }
  ImapFetchItems out;
  auto& items = r.data[0].items;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const auto& name = items[i];
    auto& value = items[i + 1];
    if (name.kind != ImapValue::Kind::atom) continue;
    if (name.is_atom("UID")) {
      if (auto n = parse_imap_number(value.text, UINT32_MAX)) out.uid = static_cast<std::uint32_t>(*n);
    } else if (name.is_atom("RFC822.SIZE")) {
      if (auto n = parse_imap_number(value.text, UINT64_MAX)) out.size = *n;
    } else if (name.is_atom("FLAGS")) {
      out.flags.clear();
      for (const auto& f : value.items) out.flags.push_back(imap_flag_text(f.text));
    } else if (name.text.size() >= 5 && iequals(std::string_view(name.text).substr(0, 5), "BODY[")) {
      if (!out.body && value.kind != ImapValue::Kind::nil && value.kind != ImapValue::Kind::list) out.body = std::move(value.text);
    }
  }
  return out;
}

}  // namespace cvn::mail
