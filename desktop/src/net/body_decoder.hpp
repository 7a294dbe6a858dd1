#pragma once
// Content decoding of a reply body (gzip, deflate, br), done by the reader of
// the body rather than inside the transfer: output is made only as it is asked
// for, so a body that inflates a thousandfold never sits decoded in memory
// ahead of its reader, and a reader with a limit stops the inflating there.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cvn::net {

class BodyDecoder {
 public:
  virtual ~BodyDecoder() = default;

  // None for a body sent as is (no coding, or "identity"); an error text for
  // a coding this client does not decode.
  static Result<std::unique_ptr<BodyDecoder>> for_encoding(std::string_view content_encoding);

  // More encoded bytes; call only once take() gave an empty piece.
  virtual void feed(std::string encoded) = 0;
  // At most `max` decoded bytes; empty when more input is needed. Fails on
  // data that does not decode.
  virtual Result<std::string> take(std::size_t max) = 0;
  // The input ended: fails when the coded stream was not complete.
  virtual Status finish() = 0;
};

}  // namespace cvn::net
