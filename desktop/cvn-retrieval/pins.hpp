#pragma once
// The SHA-256 digests (64 lowercase hexadecimal digits) that the on-device
// runtime library and the model file must have before either is loaded. They
// are fixed when the program is built (empty when it ships no runtime); the
// model digest is also the `artifactSha256` of the on-device contract.
#include <string_view>

namespace cvn::retrieval {

struct EmbeddingPins {
  std::string_view runtime_sha256;
  std::string_view model_sha256;

  // Both digests are set: the build ships an on-device runtime.
  bool present() const { return !runtime_sha256.empty() && !model_sha256.empty(); }
};

// The build's pins; defined by the executable, not by this library.
const EmbeddingPins& embedding_pins();

}  // namespace cvn::retrieval
