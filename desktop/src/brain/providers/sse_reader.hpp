#pragma once
// Reading a server-sent event stream: the body is cut into lines at CR LF,
// LF or a lone CR and into events at empty lines, each event's data lines are joined, "[DONE]" ends the stream, error
// events become failures and every other JSON event goes to the client's
// handler as soon as its chunk arrived.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/provider_response.hpp"
#include "common/result.hpp"
#include "rt/cancel.hpp"

namespace cvn::providers {

// A stream whose body ended before the dialect's completion event: what came
// may stop mid-sentence, and a tool call of it would run with cut-off input.
inline constexpr std::string_view kToolCallCutOff =
    "The model provider stopped sending in the middle of a tool call, before its reply was complete.";
inline constexpr std::string_view kReplyCutOff = "The model provider stopped sending before its reply was complete.";

// Takes one event's JSON value; gives a failure text, or none to go on.
using EventHandler = std::function<std::optional<std::string>(const boost::json::value&)>;

// The decoded text of the byte buffer; an incomplete UTF-8 sequence at its
// very end stays behind. Any other invalid sequence: the whole buffer is
// decoded with U+FFFD and emptied.
std::string take_utf8_text(std::string& buffer);
// The event's data lines ("data:" at the very start) without the prefix,
// trimmed, joined with "\n".
std::string event_data_text(std::string_view event);

// Cuts body chunks into events and hands out each event's data (non-empty
// data only). Keeps only what is not yet a whole event.
class EventStreamSplitter {
 public:
  // `on_data(std::string_view data)` returns false to stop; then feed returns
  // false and the rest of the chunk is not looked at.
  template <class OnData>
  bool feed(std::string_view chunk, OnData&& on_data) {
    append_text(chunk);
    std::size_t head = 0;
    bool go_on = true;
    for (;;) {
      const std::size_t sep = find_separator(head);
      if (sep == std::string::npos) break;
      const std::string_view event(text_.data() + head, sep - head);
      head = sep + 2;
      scan_from_ = head;
      data_.clear();
      append_event_data(event, data_);
      if (!data_.empty() && !on_data(std::string_view(data_))) {
        go_on = false;
        break;
      }
    }
    text_.erase(0, head);
    scan_from_ -= std::min(scan_from_, head);
    return go_on;
  }
  // Something other than blanks came after the last empty line: an event the
  // body ended in the middle of.
  bool has_unfinished_event() const;

 private:
  void append_text(std::string_view chunk);
  void append_decoded(std::string_view text);
  std::size_t find_separator(std::size_t head);
  static void append_event_data(std::string_view event, std::string& out);
  friend std::string event_data_text(std::string_view event);

  std::string bytes_;  // an incomplete UTF-8 sequence from the last chunk
  std::string text_;   // decoded text, line ends as LF, not yet cut into events
  bool after_cr_ = false;  // the last chunk ended in a CR: a LF next is part of that line end
  std::size_t scan_from_ = 0;
  std::string data_;
};

// How a stream that was read without failure ended.
struct StreamEnd {
  bool done_marker = false;       // "[DONE]" arrived
  bool stopped = false;           // the stop signal ended the reading
  bool unfinished_event = false;  // the body ended inside an event
};

// Done (success) at the body's end, the end marker or the stop signal, told
// apart in `end` when given; Failed with the client's text on a read error,
// with the error event's text, with the handler's text, or with a "stopped
// sending" text when no chunk came for `idle_timeout_ms`.
boost::asio::awaitable<Status> read_event_stream(ProviderResponse& reply, EventHandler handler, rt::CancelToken stop,
                                                 std::uint64_t idle_timeout_ms, StreamEnd* end = nullptr);

// A read stream that ended neither stopped nor `complete` is a cut-off reply:
// the tool-call sentence when `in_tool_call`, else the reply sentence.
Status cut_off_check(const StreamEnd& end, bool complete, bool in_tool_call);

}  // namespace cvn::providers
