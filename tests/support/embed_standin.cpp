#include "support/embed_standin.hpp"

namespace cvn::test {

std::filesystem::path standin_runtime() { return std::filesystem::path(CVN_EMBED_STANDIN_DIR) / "liblitert-lm.so"; }

std::filesystem::path standin_runtime_lacking_symbol() {
  return std::filesystem::path(CVN_EMBED_STANDIN_DIR) / "lacking-symbol" / "liblitert-lm.so";
}

std::filesystem::path standin_model() {
  return std::filesystem::path(CVN_EMBED_STANDIN_DIR) / "embeddinggemma-2-text-270m.litertlm";
}

std::filesystem::path standin_program() { return std::filesystem::path(CVN_BINARY_DIR) / "corvane_os_standin"; }

}  // namespace cvn::test
