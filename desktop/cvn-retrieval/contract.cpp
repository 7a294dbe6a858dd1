#include "cvn-retrieval/contract.hpp"

#include <cmath>
#include <limits>

#include "common/json.hpp"
#include "common/text.hpp"
#include "cvn-retrieval/file_digest.hpp"
#include "cvn-retrieval/pins.hpp"

namespace cvn::retrieval {

namespace bj = boost::json;

InputPart InputPart::text(std::string content, std::optional<std::string> title) {
  InputPart p;
  p.kind = Kind::text;
  p.content = std::move(content);
  p.title = std::move(title);
  return p;
}

InputPart InputPart::image(std::string source_id) {
  InputPart p;
  p.kind = Kind::image;
  p.source_id = std::move(source_id);
  return p;
}

InputPart InputPart::audio(std::string source_id, std::uint64_t start_ms, std::uint64_t end_ms) {
  InputPart p;
  p.kind = Kind::audio;
  p.source_id = std::move(source_id);
  p.start_ms = start_ms;
  p.end_ms = end_ms;
  return p;
}

InputPart InputPart::video(std::string source_id, std::uint64_t start_ms, std::uint64_t end_ms, float fps,
                           bool include_audio) {
  InputPart p = audio(std::move(source_id), start_ms, end_ms);
  p.kind = Kind::video;
  p.frames_per_second = fps;
  p.include_audio = include_audio;
  return p;
}

std::string embedding_fingerprint(const EmbeddingSpace& space) {
  return std::string(kFingerprintPrefix) + sha256_hex(json::dump(write_record(space)));
}

std::string_view task_family_for_role(TaskRole role) {
  switch (role) {
    case TaskRole::retrieval_query:
    case TaskRole::retrieval_document: return "search-v1";
    case TaskRole::code_query:
    case TaskRole::code_document: return "code-retrieval-v1";
    case TaskRole::similarity: return "similarity-v1";
  }
  return "search-v1";
}

Result<EmbeddingSpace> local_embedding_space(std::uint64_t dimensions, TaskRole role) {
  if (dimensions != 768 && dimensions != 512 && dimensions != 256 && dimensions != 128)
    return fail(std::string(kUnsupportedNativeSize));
  const std::string digest(embedding_pins().model_sha256);
  EmbeddingSpace s;
  s.contract_version = 1;
  s.backend = "litert-lm-c/" + std::string(kNativeSdkVersion);
  s.model = kNativeModel;
  s.model_revision = kNativeModelRevision;
  s.artifact_sha256 = digest;
  s.tokenizer_revision = "embedded/" + digest;
  s.preprocessing = "model-card-2/utf8/bos-eos-v1/overflow-error";
  s.pooling_projection = "mean-pool/learned-512-to-768/int4-qat-fp32-v1";
  s.task_family = task_family_for_role(role);
  s.dimensions = dimensions;
  s.normalization = "l2-after-mrl-f64-v1";
  return s;
}

namespace {

Status check_part(const InputPart& p) {
  using K = InputPart::Kind;
  switch (p.kind) {
    case K::text:
      if (common::trim_unicode(p.content, common::InvalidBytes::keep).empty() || p.content.size() > 65536)
        return fail(std::string(kTextPart));
      return ok();
    case K::image:
      if (p.source_id.empty()) return fail(std::string(kImagePart));
      return ok();
    case K::audio:
      if (p.source_id.empty() || p.start_ms >= p.end_ms || p.end_ms - p.start_ms > 300000)
        return fail(std::string(kAudioPart));
      return ok();
    case K::video: {
      const float fps = p.frames_per_second;
      if (p.source_id.empty() || p.start_ms >= p.end_ms || p.end_ms - p.start_ms > 60000 || !std::isfinite(fps) ||
          fps < 0.1f || fps > 4.0f)
        return fail(std::string(kVideoPart));
      return ok();
    }
  }
  return ok();
}

bool is_query_role(TaskRole role) {
  return role == TaskRole::retrieval_query || role == TaskRole::code_query || role == TaskRole::similarity;
}

std::string_view query_prefix(TaskRole role) {
  switch (role) {
    case TaskRole::code_query: return "task: code retrieval | query: ";
    case TaskRole::similarity: return "task: sentence similarity | query: ";
    default: return "task: search result | query: ";
  }
}

}  // namespace

Status validate_embedding_input(const EmbeddingInput& input) {
  if (input.parts.empty() || input.parts.size() > 32) return fail(std::string(kPartCount));
  for (const auto& part : input.parts)
    if (auto st = check_part(part); !st) return st;
  return ok();
}

std::string format_native_task_text(std::string_view text, const std::optional<std::string>& title, TaskRole role) {
  const std::string trimmed_text = common::trim_unicode(text, common::InvalidBytes::keep);
  const std::string_view trimmed = trimmed_text;
  if (is_query_role(role)) {
    std::string_view rest = trimmed;
    for (TaskRole r : {TaskRole::retrieval_query, TaskRole::code_query, TaskRole::similarity}) {
      if (rest.starts_with(query_prefix(r))) {
        rest.remove_prefix(query_prefix(r).size());
        break;
      }
    }
    return std::string(query_prefix(role)) + std::string(rest);
  }
  const bool has_title = title && !common::trim_unicode(*title, common::InvalidBytes::keep).empty();
  constexpr std::string_view kText = " | text: ";
  if (trimmed.starts_with("title: ")) {
    if (const auto at = trimmed.find(kText); at != std::string_view::npos) {
      if (!has_title) return std::string(trimmed);
      return "title: " + *title + std::string(kText) + std::string(trimmed.substr(at + kText.size()));
    }
  }
  return "title: " + (has_title ? *title : std::string("none")) + std::string(kText) + std::string(trimmed);
}

Status normalize_embedding(std::vector<double>& values) {
  if (values.empty()) return fail(std::string(kNonFinite));
  double m = 0;
  for (double v : values) {
    if (!std::isfinite(v)) return fail(std::string(kNonFinite));
    m = std::max(m, std::fabs(v));
  }
  if (m == 0) return fail(std::string(kZeroNorm));
  double s = 0;
  for (double v : values) s += (v / m) * (v / m);
  const double n = std::sqrt(s);
  for (double& v : values) v = (v / m) / n;
  return ok();
}

Result<std::vector<double>> truncate_native_output(std::vector<double> values, std::uint64_t n) {
  const bool size_ok = n == 768 || n == 512 || n == 256 || n == 128;
  if (!size_ok || values.size() != kNativeDimensions) return fail(std::string(kMatryoshka));
  for (double v : values)
    if (!std::isfinite(v)) return fail(std::string(kMatryoshka));
  values.resize(static_cast<std::size_t>(n));
  if (auto st = normalize_embedding(values); !st) return fail(std::move(st).error());
  return values;
}

Result<EmbeddingVector> make_embedding_vector(std::vector<double> values, const EmbeddingSpace& space, TaskRole role) {
  if (space.dimensions < 1 || space.dimensions > kMaxDimensions || values.size() != space.dimensions ||
      space.contract_version != 1 || space.task_family != task_family_for_role(role))
    return fail(std::string(kIncompatible));
  if (auto st = normalize_embedding(values); !st) return fail(std::move(st).error());
  EmbeddingVector v;
  v.values = std::move(values);
  v.space = space;
  v.fingerprint = embedding_fingerprint(space);
  v.role = role;
  return v;
}

Status validate_stored_vector(const EmbeddingVector& vector) {
  const auto& s = vector.space;
  if (s.dimensions < 1 || s.dimensions > kMaxDimensions || vector.values.size() != s.dimensions ||
      vector.fingerprint != embedding_fingerprint(s) || s.task_family != task_family_for_role(vector.role) ||
      s.contract_version != 1)
    return fail(std::string(kObsoleteContract));
  double sum = 0;
  for (double v : vector.values) {
    if (!std::isfinite(v)) return fail(std::string(kNotUnit));
    sum += v * v;
  }
  if (!std::isfinite(sum) || std::fabs(sum - 1.0) > 0.00001) return fail(std::string(kNotUnit));
  return ok();
}

Result<std::vector<EmbeddingVector>> assemble_provider_batch(
    std::vector<std::pair<std::uint64_t, std::vector<double>>> results, std::size_t count, const EmbeddingSpace& space,
    TaskRole role) {
  if (results.size() != count) return fail(std::string(kWrongCount));
  std::vector<std::optional<EmbeddingVector>> slots(count);
  for (auto& [position, values] : results) {
    if (position >= count || slots[static_cast<std::size_t>(position)]) return fail(std::string(kBadIndices));
    auto v = make_embedding_vector(std::move(values), space, role);
    if (!v) return fail(std::move(v).error());
    slots[static_cast<std::size_t>(position)] = std::move(*v);
  }
  std::vector<EmbeddingVector> out;
  out.reserve(count);
  for (auto& slot : slots) {
    if (!slot) return fail(std::string(kOmittedIndex));
    out.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace cvn::retrieval

namespace cvn {

namespace bj = boost::json;

namespace {

using retrieval::InputPart;

template <class T>
Result<T> member(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return fail(record_error::missing_field(key));
  return RecordValue<T>::read(*v);
}

// A JSON number as a 32-bit float.
Result<float> read_f32(const bj::value& v) {
  if (!v.is_number()) return fail(record_error::invalid_type(v, "f32"));
  return static_cast<float>(v.to_number<double>());
}

bj::value write_f32(float f) {
  if (!std::isfinite(f)) return nullptr;
  return bj::value(static_cast<double>(f));
}

}  // namespace

Result<InputPart> RecordValue<InputPart>::read(const bj::value& v) {
  const auto* o = v.if_object();
  if (!o) return fail(record_error::invalid_type(v, "internally tagged enum InputPart"));
  const auto* tag = o->if_contains("kind");
  if (!tag) return fail(record_error::missing_field("kind"));
  auto kind = RecordValue<InputPart::Kind>::read(*tag);
  if (!kind) return fail(std::move(kind).error());
  InputPart p;
  p.kind = *kind;
  if (p.kind == InputPart::Kind::text) {
    auto content = member<std::string>(*o, "content");
    if (!content) return fail(std::move(content).error());
    p.content = std::move(*content);
    if (const auto* title = o->if_contains("title")) {
      auto t = RecordValue<std::optional<std::string>>::read(*title);
      if (!t) return fail(std::move(t).error());
      p.title = std::move(*t);
    }
    return p;
  }
  auto source = member<std::string>(*o, "source_id");
  if (!source) return fail(std::move(source).error());
  p.source_id = std::move(*source);
  if (p.kind == InputPart::Kind::image) return p;
  auto start = member<std::uint64_t>(*o, "start_ms");
  if (!start) return fail(std::move(start).error());
  auto end = member<std::uint64_t>(*o, "end_ms");
  if (!end) return fail(std::move(end).error());
  p.start_ms = *start;
  p.end_ms = *end;
  if (p.kind == InputPart::Kind::audio) return p;
  const auto* fps = o->if_contains("frames_per_second");
  if (!fps) return fail(record_error::missing_field("frames_per_second"));
  auto f = read_f32(*fps);
  if (!f) return fail(std::move(f).error());
  auto include = member<bool>(*o, "include_audio");
  if (!include) return fail(std::move(include).error());
  p.frames_per_second = *f;
  p.include_audio = *include;
  return p;
}

bj::value RecordValue<InputPart>::write(const InputPart& p) {
  bj::object o;
  o["kind"] = RecordValue<InputPart::Kind>::write(p.kind);
  switch (p.kind) {
    case InputPart::Kind::text:
      o["content"] = p.content;
      o["title"] = p.title ? bj::value(*p.title) : bj::value(nullptr);
      break;
    case InputPart::Kind::image: o["source_id"] = p.source_id; break;
    case InputPart::Kind::audio:
    case InputPart::Kind::video:
      o["source_id"] = p.source_id;
      o["start_ms"] = p.start_ms;
      o["end_ms"] = p.end_ms;
      if (p.kind == InputPart::Kind::video) {
        o["frames_per_second"] = write_f32(p.frames_per_second);
        o["include_audio"] = p.include_audio;
      }
      break;
  }
  return o;
}

}  // namespace cvn
