#include "brain/settings/embedding_settings.hpp"

#include <array>

#include <boost/json/value.hpp>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using Backend = EmbeddingSettings::Backend;
using Modality = EmbeddingSettings::Modality;

const bj::string* text_at(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : it->value().if_string();
}

const bj::string* custom_base_url(const bj::value& settings) {
  const auto* o = settings.if_object();
  if (!o) return nullptr;
  const auto it = o->find("custom");
  return it == o->end() ? nullptr : text_at(it->value(), "baseUrl");
}

bool is_remote(Backend b) {
  return b == Backend::openai || b == Backend::gemini || b == Backend::cloud || b == Backend::custom;
}

struct Derived {
  std::string_view provider;
  Backend backend;
  std::string_view model;
  std::uint64_t dimensions;
};

// Candidates in the order they are tried when the chat provider serves none.
constexpr std::array<Derived, 4> kDerived = {{
    {"cloud", Backend::cloud, "cvnf-embed", 0},
    {"openai", Backend::openai, "text-embedding-3-small", 1536},
    {"gemini", Backend::gemini, "gemini-embedding-001", 768},
    {"custom", Backend::custom, "text-embedding-3-small", 0},
}};

Result<EmbeddingSettings> validated(EmbeddingSettings s) {
  if (auto st = validate_embedding_settings(s); !st) return fail(std::move(st).error());
  return s;
}

}  // namespace

EmbeddingSettings default_embedding_settings() { return EmbeddingSettings{}; }

Result<EmbeddingSettings> embedding_settings_from_value(const bj::value& v) {
  return read_record<EmbeddingSettings>(v);
}

Status validate_embedding_settings(const EmbeddingSettings& s) {
  if (s.version != 1) return fail("This embedding-settings version is unsupported.");
  if (s.enabled_modalities != std::vector<Modality>{Modality::text})
    return fail(
        "Only text inference is verified for this installation. Image, audio and video "
        "embeddings remain unavailable.");
  if (common::trim_unicode(s.model, common::InvalidBytes::replace).empty() ||
      common::trim_unicode(s.revision, common::InvalidBytes::replace).empty() || s.threads < 1 || s.threads > 8 ||
      s.max_candidates < 1 || s.max_candidates > 25000)
    return fail("Embedding settings require a model, revision, 1–8 threads and a bounded candidate limit.");
  if (s.backend == Backend::local) {
    const bool sized = s.dimensions == 768 || s.dimensions == 512 || s.dimensions == 256 || s.dimensions == 128;
    if (s.model != kLocalEmbeddingModel || s.revision != kLocalEmbeddingRevision || !sized)
      return fail("Select the verified EmbeddingGemma 2 text model and its supported dimensions.");
    if (s.dimensions == 128 && !s.text128_evaluated)
      return fail("128 dimensions requires explicit text-only evaluation consent.");
  }
  if (is_remote(s.backend) && s.dimensions > 8192)
    return fail("Remote output dimensions exceed the validation limit.");
  if (s.backend == Backend::custom && !s.custom_base_url.starts_with("https://") &&
      !s.custom_base_url.starts_with("http://"))
    return fail("The custom embedding endpoint requires an HTTP or HTTPS base URL.");
  return ok();
}

bj::object write_embedding_settings_json(const EmbeddingSettings& s) {
  return write_record(s).as_object();
}

bool embedding_provider_usable(std::string_view provider, const bj::value& settings,
                               std::string_view settings_provider) {
  if (provider == "custom") {
    const auto* url = custom_base_url(settings);
    return url && !common::trim_unicode(*url, common::InvalidBytes::replace).empty();
  }
  // The cloud backend follows only a person whose chat runs on the cloud.
  if (provider == "cloud") return settings_provider == "cloud";
  if (provider == "openai" || provider == "gemini") {
    const auto* o = settings.if_object();
    if (!o) return false;
    const auto it = o->find("keys");
    if (it == o->end()) return false;
    const bj::string* key = text_at(it->value(), provider);
    return key && !common::trim_unicode(*key, common::InvalidBytes::replace).empty();
  }
  return false;
}

Result<EmbeddingSettings> parse_embedding_settings(const bj::value& settings) {
  if (const auto* o = settings.if_object()) {
    if (const auto it = o->find("embedding"); it != o->end()) {
      auto read = embedding_settings_from_value(it->value());
      if (!read) return fail("Embedding settings are invalid: " + read.error());
      return validated(std::move(*read));
    }
  }

  const auto* provider_text = text_at(settings, "provider");
  const std::string_view provider = provider_text ? std::string_view(*provider_text) : std::string_view();
  const Derived* chosen = nullptr;
  for (const auto& d : kDerived)
    if (d.provider == provider && embedding_provider_usable(d.provider, settings, provider)) chosen = &d;
  if (!chosen)
    for (const auto& d : kDerived)
      if (embedding_provider_usable(d.provider, settings, provider)) {
        chosen = &d;
        break;
      }
  if (!chosen) return validated(default_embedding_settings());

  EmbeddingSettings s;
  s.backend = chosen->backend;
  s.model = std::string(chosen->model);
  s.revision = std::string(kProviderManagedRevision);
  s.dimensions = chosen->dimensions;
  const auto* base_url = custom_base_url(settings);
  std::string url = base_url ? std::string(*base_url) : std::string();
  while (!url.empty() && url.back() == '/') url.pop_back();
  s.custom_base_url = std::move(url);
  return validated(std::move(s));
}

void ensure_embedding_settings(bj::object& settings) {
  if (settings.contains("embedding")) return;
  const bj::value copy = settings;
  if (auto parsed = parse_embedding_settings(copy)) settings["embedding"] = write_embedding_settings_json(*parsed);
}

}  // namespace cvn::brain
