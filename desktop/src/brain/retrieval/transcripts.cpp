#include "brain/retrieval/transcripts.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/retrieval/indexing.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/text.hpp"
#include "studio/studio_media.hpp"

namespace cvn::retrieval {

namespace bj = boost::json;

namespace {

std::optional<double> number_of(const bj::value* v) {
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

std::optional<double> member_number(const bj::object& o, std::string_view key) { return number_of(o.if_contains(key)); }

bool blank(std::string_view s) { return common::trim_unicode(s, common::InvalidBytes::keep).empty(); }

// Nearest integer, halves away from zero, saturated into 0..max.
std::uint64_t saturating_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

struct Segment {
  std::string text;
  double start = NAN;
  double end = NAN;
};

Segment read_segment(const bj::value& v) {
  Segment s;
  if (const auto* a = v.if_array()) {
    if (!a->empty() && (*a)[0].is_string()) s.text = std::string((*a)[0].get_string());
    if (auto n = number_of(a->size() > 1 ? &(*a)[1] : nullptr)) s.start = *n;
    if (auto n = number_of(a->size() > 2 ? &(*a)[2] : nullptr)) s.end = *n;
    return s;
  }
  if (const auto* o = v.if_object()) {
    const auto* text = o->if_contains("text");
    if (text && text->is_string() && !blank(text->get_string())) {
      s.text = std::string(text->get_string());
    } else if (const auto* tokens = o->if_contains("tokens"); tokens && tokens->is_array()) {
      for (const auto& t : tokens->get_array())
        if (const auto* ta = t.if_array(); ta && !ta->empty() && (*ta)[0].is_string())
          s.text += std::string((*ta)[0].get_string());
    }
    if (auto n = member_number(*o, "from")) s.start = *n / 1000.0;
    if (auto n = member_number(*o, "to")) s.end = *n / 1000.0;
  }
  return s;
}

}  // namespace

Result<std::vector<SourceRecord>> segment_transcript(const MemorySpace& space, std::string_view asset_id,
                                                     std::string_view ext, const bj::value& transcript) {
  std::vector<SourceRecord> out;
  const auto* root = transcript.if_object();
  const auto* spans = root ? root->if_contains("spans") : nullptr;
  if (!spans || !spans->is_array()) return out;
  for (const auto& span_value : spans->get_array()) {
    const auto* span = span_value.if_object();
    const auto from = span ? member_number(*span, "from") : std::nullopt;
    if (!from || !std::isfinite(*from) || *from < 0) return fail(std::string(kSpanStartInvalid));
    const auto to = member_number(*span, "to");
    if (!to || !std::isfinite(*to) || !(*to > *from)) return fail(std::string(kSpanEndInvalid));
    const auto* segments = span->if_contains("segments");
    if (!segments || !segments->is_array()) continue;
    for (const auto& segment_value : segments->get_array()) {
      Segment seg = read_segment(segment_value);
      if (blank(seg.text)) continue;
      const bool timing_ok = std::isfinite(seg.start) && seg.start < seg.end && seg.start >= 0 &&
                             std::isfinite(seg.end) && seg.start + *from < *to;
      if (!timing_ok) return fail(std::string(kSegmentTimingInvalid));
      const std::uint64_t s_ms = saturating_ms(seg.start + *from);
      const std::uint64_t e_ms = saturating_ms(std::min(seg.end + *from, *to));
      SourceRef ref;
      ref.uri = fmt::format("/studio-asset/{}.{}", asset_id, ext);
      ref.asset_id = std::string(asset_id);
      ref.start_ms = s_ms;
      ref.end_ms = e_ms;
      bj::object original;
      original["text"] = seg.text;
      original["assetId"] = asset_id;
      original["startMs"] = s_ms;
      original["endMs"] = e_ms;
      auto record = new_source_record(space.owner, SourceKind::studio_transcript,
                                      fmt::format("{}:{}:{}", asset_id, s_ms, e_ms),
                                      fmt::format("Transcript · {} · {:.1f}s", asset_id, s_ms / 1000.0),
                                      common::trim_unicode(seg.text, common::InvalidBytes::keep), std::move(ref), std::move(original));
      if (!record) return fail(std::move(record).error());
      out.push_back(std::move(*record));
    }
  }
  return out;
}

std::vector<TimeRange> transcript_ranges(const bj::value& transcript) {
  std::vector<TimeRange> out;
  const auto* root = transcript.if_object();
  const auto* spans = root ? root->if_contains("spans") : nullptr;
  if (!spans || !spans->is_array()) return out;
  for (const auto& v : spans->get_array()) {
    const auto* span = v.if_object();
    if (!span) continue;
    const auto from = member_number(*span, "from");
    const auto to = member_number(*span, "to");
    if (from && to) out.emplace_back(saturating_ms(*from), saturating_ms(*to));
  }
  return out;
}

Status check_transcript_spans(const bj::value& transcript, double duration) {
  const auto* root = transcript.if_object();
  const auto* spans = root ? root->if_contains("spans") : nullptr;
  if (!spans || !spans->is_array()) return fail(std::string(kNeedSpans));
  for (const auto& v : spans->get_array()) {
    const auto* span = v.if_object();
    const auto from = span ? member_number(*span, "from") : std::nullopt;
    const auto to = span ? member_number(*span, "to") : std::nullopt;
    if (!from || !to) return fail(std::string(kRangeInvalid));
    const bool inside = std::isfinite(*from) && std::isfinite(*to) && *to <= duration + 0.1 && *from < *to &&
                        *from >= 0;
    if (!inside) return fail(std::string(kOutsideAsset));
  }
  return ok();
}

Result<std::filesystem::path> resolve_asset_path(const studio::StudioMedia& media, std::string_view asset_id,
                                                 std::string_view ext) {
  auto path = studio::library_asset_path(media.library_folder, asset_id, ext);
  if (!path) return fail(std::string(kAssetUnavailable));
  return *path;
}

boost::asio::awaitable<Status> index_transcript(std::shared_ptr<brain::Brain> brain, const studio::StudioMedia& media,
                                                std::string asset_id, std::string ext, bj::value transcript) {
  auto path = resolve_asset_path(media, asset_id, ext);
  if (!path) co_return fail(std::move(path).error());
  auto service = brain ? retrieval_service(*brain) : nullptr;
  if (!service) co_return fail(std::string(kMemoryNotReady));
  const MemorySpace space = personal_memory_space();
  auto sources = segment_transcript(space, asset_id, ext, transcript);
  if (!sources) co_return fail(std::move(sources).error());
  auto replace =
      replace_transcript_sources(service, space, *path, asset_id, std::move(*sources), transcript_ranges(transcript));
  auto changed = co_await std::move(replace);
  if (!changed) co_return fail(std::move(changed).error());
  auto settings = brain::read_embedding_settings(brain->store());
  if (!settings) co_return fail(std::move(settings).error());
  if (*changed && !service->paused() && settings->backend == brain::EmbeddingSettings::Backend::local) {
    const auto engine = service->describe_retrieval_engine();
    if (const auto* installed = engine.if_contains("installed"); installed && installed->is_bool() &&
                                                                 installed->get_bool()) {
      auto start = start_index_job(service, space, *settings);
      (void)co_await std::move(start);
    }
  }
  co_return ok();
}

}  // namespace cvn::retrieval
