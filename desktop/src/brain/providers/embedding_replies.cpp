#include "brain/providers/embedding_replies.hpp"

#include <cmath>

namespace cvn::providers {

namespace bj = boost::json;

namespace {

const bj::value* member(const bj::value& entry, std::string_view key) {
  const auto* o = entry.if_object();
  return o ? o->if_contains(key) : nullptr;
}

}  // namespace

Result<std::vector<double>> read_embedding_values(const bj::value* values) {
  const auto* a = values ? values->if_array() : nullptr;
  if (!a) return fail(std::string(kMissingValues));
  if (a->empty() || a->size() > 8192) return fail(std::string(kValuesOutsideLimit));
  std::vector<double> out;
  out.reserve(a->size());
  for (const auto& v : *a) {
    if (!v.is_number()) return fail(std::string(kValuesNotFinite));
    const double d = v.to_number<double>();
    if (!std::isfinite(d)) return fail(std::string(kValuesNotFinite));
    out.push_back(d);
  }
  return out;
}

Result<std::vector<std::vector<double>>> read_embedding_entries(const bj::array& entries) {
  std::vector<std::vector<double>> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto values = read_embedding_values(member(e, "values"));
    if (!values) return fail(std::move(values).error());
    out.push_back(std::move(*values));
  }
  return out;
}

Result<std::vector<std::pair<std::uint64_t, std::vector<double>>>> read_indexed_embedding_entries(
    const bj::array& entries) {
  std::vector<std::pair<std::uint64_t, std::vector<double>>> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    const auto* index = member(e, "index");
    std::uint64_t at = 0;
    if (index && index->is_uint64())
      at = index->get_uint64();
    else if (index && index->is_int64() && index->get_int64() >= 0)
      at = static_cast<std::uint64_t>(index->get_int64());
    else
      return fail(std::string(kBadBatchIndex));
    auto values = read_embedding_values(member(e, "embedding"));
    if (!values) return fail(std::move(values).error());
    out.emplace_back(at, std::move(*values));
  }
  return out;
}

}  // namespace cvn::providers
