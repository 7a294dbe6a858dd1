#include "cvn-retrieval/native_runtime.hpp"

#include <algorithm>

namespace cvn::retrieval {

namespace {

using SettingsCreate = void* (*)(const char*, const char*, void*, void*);
using HandleDelete = void (*)(void*);
using SetInt = int (*)(void*, std::int32_t);
using EngineCreate = void* (*)(void*);

// The loader's description of a failed look-up becomes the result.
template <class F>
Status resolve(const os::DynamicLibrary& lib, const char* name, F& out) {
  auto f = os::lookup<F>(lib, name);
  if (!f) return fail(std::move(f).error());
  out = *f;
  return ok();
}

}  // namespace

NativeEmbeddingRuntime::NativeEmbeddingRuntime(NativeEmbeddingRuntime&& o) noexcept
    : library_file_(std::move(o.library_file_)),
      model_file_(std::move(o.model_file_)),
      library_(std::move(o.library_)),
      engine_(std::exchange(o.engine_, nullptr)),
      api_(o.api_) {}

NativeEmbeddingRuntime::~NativeEmbeddingRuntime() {
  if (engine_ && api_.engine_delete) api_.engine_delete(engine_);
  engine_ = nullptr;
  library_.close();
}

Result<NativeEmbeddingRuntime> load_native_embedding_runtime(const std::filesystem::path& runtime_path,
                                                             const std::filesystem::path& model_path,
                                                             std::int32_t threads, const EmbeddingPins& pins) {
  NativeEmbeddingRuntime rt;
  auto lib_file = open_verified(runtime_path, pins.runtime_sha256);
  if (!lib_file) return fail(std::move(lib_file).error());
  auto model_file = open_verified(model_path, pins.model_sha256);
  if (!model_file) return fail(std::move(model_file).error());
  if (model_path.native().find('\0') != std::string::npos) return fail(std::string(kInvalidModelPath));
  rt.library_file_ = std::move(*lib_file);
  rt.model_file_ = std::move(*model_file);
  const std::string model_arg = rt.model_file_.descriptor_path();

  auto lib = os::DynamicLibrary::open_descriptor(rt.library_file_.fd());
  if (!lib) return fail(std::string(kCannotLoadRuntime) + lib.error());
  rt.library_ = std::move(*lib);

  // Every early return below unloads the library with `rt`.
  SettingsCreate settings_create{};
  HandleDelete settings_delete{};
  SetInt set_threads{};
  SetInt set_activation{};
  EngineCreate engine_create{};
  for (auto st : {resolve(rt.library_, "litert_lm_embedding_engine_settings_create", settings_create),
                  resolve(rt.library_, "litert_lm_embedding_engine_settings_delete", settings_delete),
                  resolve(rt.library_, "litert_lm_embedding_engine_settings_set_num_threads", set_threads),
                  resolve(rt.library_, "litert_lm_embedding_engine_settings_set_activation_data_type",
                          set_activation),
                  resolve(rt.library_, "litert_lm_embedding_engine_create", engine_create)})
    if (!st) return fail(std::move(st).error());

  void* settings = settings_create(model_arg.c_str(), "cpu", nullptr, nullptr);
  if (!settings) return fail(std::string(kNoNativeSettings));
  set_threads(settings, std::clamp(threads, 1, 8));
  set_activation(settings, 0);
  void* engine = engine_create(settings);
  settings_delete(settings);
  if (!engine) return fail(std::string(kNoNativeEngine));

  auto& a = rt.api_;
  if (auto st = resolve(rt.library_, "litert_lm_embedding_engine_delete", a.engine_delete); !st)
    return fail(std::move(st).error());  // the engine cannot be deleted without it
  rt.engine_ = engine;
  for (auto st : {resolve(rt.library_, "litert_lm_input_data_create", a.input_create),
                  resolve(rt.library_, "litert_lm_input_data_delete", a.input_delete),
                  resolve(rt.library_, "litert_lm_embedding_options_create", a.options_create),
                  resolve(rt.library_, "litert_lm_embedding_options_delete", a.options_delete),
                  resolve(rt.library_, "litert_lm_embedding_options_set_input_overflow_strategy",
                          a.options_set_overflow),
                  resolve(rt.library_, "litert_lm_embedding_engine_compute_embedding", a.compute),
                  resolve(rt.library_, "litert_lm_embedding_response_get_size", a.response_size),
                  resolve(rt.library_, "litert_lm_embedding_response_get_values", a.response_values),
                  resolve(rt.library_, "litert_lm_embedding_response_delete", a.response_delete)})
    if (!st) return fail(std::move(st).error());
  return rt;
}

Result<std::vector<double>> native_embed_text(NativeEmbeddingRuntime& rt, const EmbeddingInput& input) {
  if (auto st = validate_embedding_input(input); !st) return fail(std::move(st).error());
  if (input.parts.size() != 1 || input.parts[0].kind != InputPart::Kind::text) return fail(std::string(kTextOnly));
  const auto& part = input.parts[0];
  const std::string text = format_native_task_text(part.content, part.title, input.role);
  const auto& a = rt.api_;

  void* in = a.input_create(0, text.data(), text.size());
  if (!in) return fail(std::string(kNoNativeInput));
  void* options = a.options_create();
  if (!options) {
    a.input_delete(in);
    return fail(std::string(kNoNativeOptions));
  }
  a.options_set_overflow(options, 2);
  void* const inputs[1] = {in};
  void* response = a.compute(rt.engine_, inputs, 1, options);
  a.options_delete(options);
  a.input_delete(in);
  if (!response) return fail(std::string(kNativeFailed));

  const std::size_t size = a.response_size(response);
  const float* values = a.response_values(response);
  Result<std::vector<double>> out = fail(std::string(kBadNativeDimensions));
  if (size == kNativeDimensions && values) out = std::vector<double>(values, values + size);
  a.response_delete(response);
  return out;
}

}  // namespace cvn::retrieval
