#include "net/body_decoder.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>

#include "common/text.hpp"

namespace cvn::net {

namespace {

Status decode_failure(std::string_view why) { return fail(fmt::format("error decoding reply body ({})", why)); }

// gzip and zlib-wrapped deflate; a server that sends raw deflate under
// "deflate" is read too.
class ZlibDecoder final : public BodyDecoder {
 public:
  explicit ZlibDecoder(bool gzip) : gzip_(gzip) { init(gzip ? 15 + 16 : 15 + 32); }
  ~ZlibDecoder() override { inflateEnd(&z_); }

  void feed(std::string encoded) override {
    // Until output began, a raw-deflate restart needs the input from byte one.
    if (total_out_ > 0 || raw_ || gzip_) {
      input_.erase(0, used_);
      used_ = 0;
    }
    input_ += encoded;
  }

  Result<std::string> take(std::size_t max) override {
    std::string out(max, '\0');
    std::size_t made = 0;
    while (made < max && used_ < input_.size() && !ended_) {
      z_.next_in = reinterpret_cast<Bytef*>(input_.data() + used_);
      z_.avail_in = static_cast<uInt>(input_.size() - used_);
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + made);
      z_.avail_out = static_cast<uInt>(max - made);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t read = input_.size() - used_ - z_.avail_in;
      used_ += read;
      made = max - z_.avail_out;
      if (rc == Z_DATA_ERROR && !gzip_ && !raw_ && made == 0 && total_out_ == 0) {
        // Not zlib-wrapped: start again from the first byte as raw deflate.
        inflateEnd(&z_);
        init(-15);
        raw_ = true;
        used_ = 0;
        continue;
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        auto why = decode_failure(z_.msg ? z_.msg : "invalid compressed data");
        return fail(std::move(why).error());
      }
      if (read == 0 && z_.avail_out != 0) break;  // needs more input
    }
    total_out_ += made;
    out.resize(made);
    return out;
  }

  Status finish() override {
    if (ended_ || input_.empty()) return ok();  // nothing at all came: an empty body
    return decode_failure("the compressed body ended early");
  }

 private:
  void init(int window_bits) {
    z_ = z_stream{};
    inflateInit2(&z_, window_bits);
  }

  z_stream z_{};
  bool gzip_;
  bool raw_ = false;
  bool ended_ = false;
  std::string input_;
  std::size_t used_ = 0;
  std::size_t total_out_ = 0;
};

class BrotliDecoder final : public BodyDecoder {
 public:
  BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override { BrotliDecoderDestroyInstance(state_); }

  void feed(std::string encoded) override {
    input_.erase(0, used_);
    used_ = 0;
    input_ += encoded;
  }

  Result<std::string> take(std::size_t max) override {
    std::string out(max, '\0');
    std::size_t avail_in = input_.size() - used_;
    const auto* next_in = reinterpret_cast<const uint8_t*>(input_.data() + used_);
    std::size_t avail_out = max;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data());
    const auto rc = ended_ ? BROTLI_DECODER_RESULT_SUCCESS
                           : BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used_ = input_.size() - avail_in;
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      auto why = decode_failure(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
      return fail(std::move(why).error());
    }
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) ended_ = true;
    out.resize(max - avail_out);
    return out;
  }

  Status finish() override {
    if (ended_ || BrotliDecoderIsUsed(state_) == BROTLI_FALSE) return ok();  // nothing at all came: an empty body
    return decode_failure("the compressed body ended early");
  }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
  std::string input_;
  std::size_t used_ = 0;
};

}  // namespace

Result<std::unique_ptr<BodyDecoder>> BodyDecoder::for_encoding(std::string_view content_encoding) {
  const std::string coding = common::ascii_lower(boost::algorithm::trim_copy(std::string(content_encoding)));
  if (coding.empty() || coding == "identity") return std::unique_ptr<BodyDecoder>();
  if (coding == "gzip" || coding == "x-gzip") return std::unique_ptr<BodyDecoder>(new ZlibDecoder(true));
  if (coding == "deflate") return std::unique_ptr<BodyDecoder>(new ZlibDecoder(false));
  if (coding == "br") return std::unique_ptr<BodyDecoder>(new BrotliDecoder());
  auto why = decode_failure(fmt::format("unsupported content encoding \"{}\"", coding));
  return fail(std::move(why).error());
}

}  // namespace cvn::net
