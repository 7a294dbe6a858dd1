#pragma once
// The on-device embedding runtime, a C library loaded by path inside the
// embedding worker only. Both the library and the model are checked against
// their pinned digests first, and what is loaded is the very file that was
// checked (through its open descriptor). Used from one thread.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "cvn-retrieval/contract.hpp"
#include "cvn-retrieval/file_digest.hpp"
#include "cvn-retrieval/pins.hpp"
#include "platform/os/dynamic_library.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kInvalidModelPath = "Invalid model path";
inline constexpr std::string_view kCannotLoadRuntime = "Could not load the installed embedding runtime: ";
inline constexpr std::string_view kNoNativeSettings = "Native embedding settings could not be created.";
inline constexpr std::string_view kNoNativeEngine =
    "EmbeddingGemma 2 could not load on this device. Keyword search remains available.";
inline constexpr std::string_view kTextOnly =
    "The verified text-270m installation supports text only. Vision/audio/video inference has not been verified "
    "for this installation.";
inline constexpr std::string_view kNoNativeInput = "Native text input could not be created.";
inline constexpr std::string_view kNoNativeOptions = "Native embedding options could not be created.";
inline constexpr std::string_view kNativeFailed =
    "Native embedding failed or exceeded the model context. Split the source into smaller segments.";
inline constexpr std::string_view kBadNativeDimensions = "Native model returned invalid embedding dimensions.";

class NativeEmbeddingRuntime {
 public:
  NativeEmbeddingRuntime(NativeEmbeddingRuntime&& o) noexcept;
  NativeEmbeddingRuntime& operator=(NativeEmbeddingRuntime&&) = delete;
  NativeEmbeddingRuntime(const NativeEmbeddingRuntime&) = delete;
  ~NativeEmbeddingRuntime();  // deletes the engine, then unloads the library

  struct Api {
    void (*engine_delete)(void*);
    void* (*input_create)(std::int32_t, const void*, std::size_t);
    void (*input_delete)(void*);
    void* (*options_create)();
    void (*options_delete)(void*);
    int (*options_set_overflow)(void*, std::int32_t);
    void* (*compute)(void*, void* const*, std::size_t, void*);
    std::size_t (*response_size)(void*);
    const float* (*response_values)(void*);
    void (*response_delete)(void*);
  };

 private:
  friend Result<NativeEmbeddingRuntime> load_native_embedding_runtime(const std::filesystem::path&,
                                                                      const std::filesystem::path&, std::int32_t,
                                                                      const EmbeddingPins&);
  friend Result<std::vector<double>> native_embed_text(NativeEmbeddingRuntime&, const EmbeddingInput&);
  NativeEmbeddingRuntime() = default;

  // The checked files stay open for the runtime's life.
  VerifiedFile library_file_;
  VerifiedFile model_file_;
  os::DynamicLibrary library_;
  void* engine_ = nullptr;
  Api api_{};
};

Result<NativeEmbeddingRuntime> load_native_embedding_runtime(const std::filesystem::path& runtime_path,
                                                             const std::filesystem::path& model_path,
                                                             std::int32_t threads,
                                                             const EmbeddingPins& pins = embedding_pins());

// The model's 768 values for one text part, not normalised.
Result<std::vector<double>> native_embed_text(NativeEmbeddingRuntime& runtime, const EmbeddingInput& input);

}  // namespace cvn::retrieval
