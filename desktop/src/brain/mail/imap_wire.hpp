#pragma once
// The IMAP wire form: framing of server responses (lines with literals),
// their parse into a small token tree, and commands with their arguments
// written as quoted strings or as literals. No sockets here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cvn::mail {

// The most a response's text (without literals) and its literals may hold;
// a server that reports no size cannot make us hold more than this.
inline constexpr std::size_t kMaxImapLineBytes = 1024 * 1024;
inline constexpr std::size_t kMaxImapLiteralBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kImapTooMuch = "the server sent more than the program accepts.";

struct ImapValue {
  enum class Kind { atom, string, nil, list };
  Kind kind = Kind::atom;
  std::string text;  // atom or string contents
  std::vector<ImapValue> items;

  bool is_atom(std::string_view upper) const;  // atom equal ignoring ASCII case
};

struct ImapResponse {
  enum class Kind { untagged, tagged, continuation };
  Kind kind = Kind::untagged;
  std::string tag;
  std::optional<std::uint32_t> number;  // "* 5 EXISTS"
  std::string keyword;  // upper-cased: OK, NO, BAD, BYE, PREAUTH, FETCH, SEARCH, CAPABILITY, ...
  std::string code;     // a status response's code, without its brackets
  std::string text;     // a status response's status, code and text as sent ("NO [X] y")
  std::vector<ImapValue> data;  // tokens after the keyword of a data response

  bool is_status() const;
};

// Cuts a byte stream into whole responses. Feed it what the socket gave;
// take() returns the next complete response once all its bytes are here.
class ImapResponseFramer {
 public:
  void feed(std::string_view bytes);
  // A complete response's bytes, nothing while one is incomplete, or the
  // failure sentence when the server passed our limits.
  Result<std::optional<std::string>> take();
  std::size_t buffered() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  std::size_t start_ = 0;   // where the current response begins
  std::size_t pos_ = 0;     // end of the response's complete parts
  std::size_t scan_ = 0;    // where the search for the next line end resumes
  std::size_t line_bytes_ = 0;
  std::size_t literal_bytes_ = 0;
  std::size_t literal_left_ = 0;
};

// Parses one framed response. Data it cannot read is kept as far as it went.
Result<ImapResponse> parse_imap_response(std::string_view bytes);

// A command after its tag. Arguments that are strings go quoted, or as a
// literal when a quoted string cannot carry them (CR, LF, 8-bit bytes, NUL).
class ImapCommand {
 public:
  explicit ImapCommand(std::string_view verb) : pieces_{{std::string(verb), false}} {}
  ImapCommand& raw(std::string_view text);    // " " + text
  ImapCommand& string(std::string_view text);  // " " + quoted string or literal

  struct Piece {
    std::string bytes;
    bool literal = false;  // sent after the server's "+"
  };
  // Text pieces are sent as they are; a text piece followed by a literal
  // ends with the literal's "{n}" announcement.
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

// The items of a FETCH response ("* n FETCH (...)"), names in any case and order.
struct ImapFetchItems {
  std::optional<std::uint32_t> uid;
  std::optional<std::uint64_t> size;
  std::vector<std::string> flags;
  std::optional<std::string> body;  // the first BODY[...] section; NIL is absent
};
// The body section is moved out of `r`.
std::optional<ImapFetchItems> read_fetch_items(ImapResponse& r);

// "\Seen" and the other system flags in their usual spelling; keywords as sent.
std::string imap_flag_text(std::string_view flag);

// A whole unsigned number that fits `max`, or nothing.
std::optional<std::uint64_t> parse_imap_number(std::string_view s, std::uint64_t max);

}  // namespace cvn::mail
