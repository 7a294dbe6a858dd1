#include "brain/providers/sse_reader.hpp"

#include <algorithm>
#include <cstring>

#include "brain/providers/error_text.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "cvn-types/words.hpp"
#include "rt/time.hpp"

namespace cvn::providers {
namespace asio = boost::asio;

namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode white space off both ends.
std::string_view trim_white(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      s.remove_prefix(1);
      continue;
    }
    const auto d = types::decode_at(s, 0);
    if (!common::is_unicode_whitespace(d.cp)) break;
    s.remove_prefix(d.len);
  }
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      s.remove_suffix(1);
      continue;
    }
    const std::size_t start = types::prev_char_start(s, s.size());
    const auto d = types::decode_at(s, start);
    if (!common::is_unicode_whitespace(d.cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Appends `text` with every line end (CR LF, LF, lone CR) as one LF.
void append_line_ends_as_lf(std::string& out, std::string_view text) {
  for (;;) {
    const void* cr = std::memchr(text.data(), '\r', text.size());
    if (!cr) {
      out.append(text);
      return;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    out.append(text.substr(0, at));
    out.push_back('\n');
    text.remove_prefix(at + 1);
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  }
}

}  // namespace

std::string take_utf8_text(std::string& buffer) {
  const common::Utf8Scan scan = common::scan_utf8(buffer);
  std::string text;
  if (scan.stop == common::Utf8Scan::Stop::end) {
    text.swap(buffer);
  } else if (scan.stop == common::Utf8Scan::Stop::incomplete_tail) {
    text = buffer.substr(0, scan.valid);
    buffer.erase(0, scan.valid);
  } else {
    text = common::utf8_lossy(buffer);
    buffer.clear();
  }
  return text;
}

void EventStreamSplitter::append_decoded(std::string_view text) {
  if (text.empty()) return;
  const bool ends_in_cr = text.back() == '\r';
  // A CR that ended the last chunk and the LF that begins this one are one line end.
  if (after_cr_ && text.front() == '\n') text.remove_prefix(1);
  after_cr_ = ends_in_cr;
  append_line_ends_as_lf(text_, text);
}

bool EventStreamSplitter::has_unfinished_event() const {
  if (!bytes_.empty()) return true;
  return std::any_of(text_.begin(), text_.end(), [](char c) { return !ascii_space(static_cast<unsigned char>(c)); });
}

void EventStreamSplitter::append_text(std::string_view chunk) {
  if (bytes_.empty()) {
    const common::Utf8Scan scan = common::scan_utf8(chunk);
    if (scan.stop == common::Utf8Scan::Stop::end) {
      append_decoded(chunk);
    } else if (scan.stop == common::Utf8Scan::Stop::incomplete_tail) {
      append_decoded(chunk.substr(0, scan.valid));
      bytes_.assign(chunk.substr(scan.valid));
    } else {
      append_decoded(common::utf8_lossy(chunk));
    }
    return;
  }
  bytes_.append(chunk);
  append_decoded(take_utf8_text(bytes_));
}

std::size_t EventStreamSplitter::find_separator(std::size_t head) {
  std::size_t at = std::max(scan_from_, head);
  while (at < text_.size()) {
    const void* nl = std::memchr(text_.data() + at, '\n', text_.size() - at);
    if (!nl) break;
    const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data());
    if (pos + 1 >= text_.size()) {
      scan_from_ = pos;  // the next chunk tells whether a second LF follows
      return std::string::npos;
    }
    if (text_[pos + 1] == '\n') return pos;
    at = pos + 1;
  }
  // Look at the last character again: a LF there may pair with the next chunk's.
  scan_from_ = text_.empty() ? 0 : text_.size() - 1;
  return std::string::npos;
}

void EventStreamSplitter::append_event_data(std::string_view event, std::string& out) {
  constexpr std::string_view prefix = "data:";
  bool first = true;
  std::size_t start = 0;
  while (start <= event.size()) {
    std::size_t end = event.find('\n', start);
    if (end == std::string_view::npos) end = event.size();
    const std::string_view line = event.substr(start, end - start);
    if (line.starts_with(prefix)) {
      if (!first) out.push_back('\n');
      out.append(trim_white(line.substr(prefix.size())));
      first = false;
    }
    start = end + 1;
  }
}

std::string event_data_text(std::string_view event) {
  std::string out;
  EventStreamSplitter::append_event_data(event, out);
  return out;
}

Status cut_off_check(const StreamEnd& end, bool complete, bool in_tool_call) {
  if (end.stopped || complete) return ok();
  return fail(std::string(in_tool_call ? kToolCallCutOff : kReplyCutOff));
}

asio::awaitable<Status> read_event_stream(ProviderResponse& reply, EventHandler handler, rt::CancelToken stop,
                                          std::uint64_t idle_timeout_ms, StreamEnd* end) {
  StreamEnd local_end;
  StreamEnd& how = end ? *end : local_end;
  how = StreamEnd{};
  if (stop.is_cancelled()) {
    how.stopped = true;
    co_return ok();
  }
  const std::chrono::milliseconds idle(static_cast<std::int64_t>(std::min<std::uint64_t>(idle_timeout_ms, 86'400'000)));
  EventStreamSplitter splitter;
  std::optional<Status> ended;
  for (;;) {
    auto next = co_await rt::with_timeout(idle, reply.next_chunk(), stop);
    if (!next) {
      if (next.error() == rt::Interrupted::cancelled) {
        how.stopped = true;
        co_return ok();
      }
      // Silence is not a finished answer: what came so far may stop mid-sentence
      // or mid-way through a tool call's arguments.
      co_return fail(stopped_sending_text(idle));
    }
    auto& chunk = *next;
    if (!chunk) co_return fail(chunk.error());
    if (!*chunk) {
      // Not handed out: each dialect decides whether the stream was complete.
      how.unfinished_event = splitter.has_unfinished_event();
      co_return ok();
    }
    splitter.feed(**chunk, [&](std::string_view data) {
      if (data == "[DONE]") {
        how.done_marker = true;
        ended = ok();
        return false;
      }
      auto value = json::parse(data);
      if (!value) return true;
      if (auto err = stream_error_text(*value)) {
        ended = fail(std::move(*err));
        return false;
      }
      if (auto failure = handler(*value)) {
        ended = fail(std::move(*failure));
        return false;
      }
      return true;
    });
    if (ended) co_return std::move(*ended);
  }
}

}  // namespace cvn::providers
