#pragma once
// The person's choice of how texts are embedded for the retrieval index: the
// verified on-device model, a remote provider, or keyword search only. It
// lives as the object `embedding` of the settings document; when that object
// is absent it is derived from the provider settings. Every reading ends with
// validate_embedding_settings, so an unusable record is never handed out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::brain {

// The verified on-device model, pinned to one revision of its files.
inline constexpr std::string_view kLocalEmbeddingModel = "embeddinggemma-2-text-270m";
inline constexpr std::string_view kLocalEmbeddingRevision = "9be6e8b90982095dc05c2bd162e4b954ee4dbac7";
// Revision of every remote backend: the provider picks its own.
inline constexpr std::string_view kProviderManagedRevision = "provider-managed-v1";

struct EmbeddingSettings {
  enum class Backend { local, openai, gemini, cloud, custom, keyword };
  enum class Modality { text, image, audio, video };

  std::uint32_t version = 1;
  Backend backend = Backend::local;
  std::string model{kLocalEmbeddingModel};
  std::string revision{kLocalEmbeddingRevision};
  std::uint64_t dimensions = 768;  // 0: the provider's own default
  std::vector<Modality> enabled_modalities{Modality::text};
  bool permit_network_fallback = false;
  std::string custom_base_url;
  bool text128_evaluated = false;
  std::uint64_t threads = 2;
  std::uint64_t max_candidates = 25000;

  friend bool operator==(const EmbeddingSettings&, const EmbeddingSettings&) = default;

  // Every key required, unknown keys refused.
  static constexpr auto record() {
    return cvn::record<EmbeddingSettings>(
               "EmbeddingSettings",
               cvn::field("version", &EmbeddingSettings::version, cvn::required),
               cvn::field("backend", &EmbeddingSettings::backend, cvn::required),
               cvn::field("model", &EmbeddingSettings::model, cvn::required),
               cvn::field("revision", &EmbeddingSettings::revision, cvn::required),
               cvn::field("dimensions", &EmbeddingSettings::dimensions, cvn::required),
               cvn::field("enabledModalities", &EmbeddingSettings::enabled_modalities, cvn::required),
               cvn::field("permitNetworkFallback", &EmbeddingSettings::permit_network_fallback, cvn::required),
               cvn::field("customBaseUrl", &EmbeddingSettings::custom_base_url, cvn::required),
               cvn::field("text128Evaluated", &EmbeddingSettings::text128_evaluated, cvn::required),
               cvn::field("threads", &EmbeddingSettings::threads, cvn::required),
               cvn::field("maxCandidates", &EmbeddingSettings::max_candidates, cvn::required))
        .refuse_unknown_keys();
  }
};

constexpr auto record_enum(EmbeddingSettings::Backend) {
  using B = EmbeddingSettings::Backend;
  return cvn::enum_names<B>({{B::local, "local"},
                             {B::openai, "openai"},
                             {B::gemini, "gemini"},
                             {B::cloud, "cloud"},
                             {B::custom, "custom"},
                             {B::keyword, "keyword"}});
}
constexpr auto record_enum(EmbeddingSettings::Modality) {
  using M = EmbeddingSettings::Modality;
  return cvn::enum_names<M>(
      {{M::text, "text"}, {M::image, "image"}, {M::audio, "audio"}, {M::video, "video"}});
}

// Local backend, verified model and revision, 768 dimensions, text only,
// 2 threads, 25000 candidates.
EmbeddingSettings default_embedding_settings();

// Reads the record (object or array shape); the reader's own message on
// failure.
Result<EmbeddingSettings> embedding_settings_from_value(const boost::json::value& v);

// Success, or the first failing rule's sentence.
Status validate_embedding_settings(const EmbeddingSettings& s);

// The eleven keys in their fixed order.
boost::json::object write_embedding_settings_json(const EmbeddingSettings& s);

// From a settings object: its stored `embedding` (whatever its value) read
// and validated, or, without one, settings derived from the provider choice.
Result<EmbeddingSettings> parse_embedding_settings(const boost::json::value& settings);

// Whether `provider` ("cloud", "openai", "gemini", "custom") can serve
// embeddings under these settings.
bool embedding_provider_usable(std::string_view provider, const boost::json::value& settings,
                               std::string_view settings_provider);

// Adds the derived `embedding` to settings that have none (left without it
// when derivation fails); settings that have one are not touched.
void ensure_embedding_settings(boost::json::object& settings);

}  // namespace cvn::brain
