#include "brain/retrieval/recall_budget.hpp"

#include <map>
#include <utility>

namespace cvn::retrieval {

namespace {

bool is_key_text(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_thread_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<RecallKey> parse_recall_key(std::string_view id) {
  static constexpr struct {
    std::string_view prefix;
    RecallKey::Kind kind;
  } forms[] = {{"task:", RecallKey::Kind::task},
               {"thread:", RecallKey::Kind::thread},
               {"doc:", RecallKey::Kind::doc},
               {"output:", RecallKey::Kind::output}};
  for (const auto& f : forms) {
    if (!id.starts_with(f.prefix)) continue;
    std::string_view body = id.substr(f.prefix.size());
    if (f.kind == RecallKey::Kind::task) {
      if (!is_key_text(body)) return std::nullopt;
      return RecallKey{f.kind, std::string(body), {}};
    }
    const auto colon = body.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto task = body.substr(0, colon);
    const auto rest = body.substr(colon + 1);
    const bool rest_ok = f.kind == RecallKey::Kind::thread ? is_thread_number(rest) : is_key_text(rest);
    if (!is_key_text(task) || !rest_ok) return std::nullopt;
    return RecallKey{f.kind, std::string(task), std::string(rest)};
  }
  return std::nullopt;
}

std::vector<std::string> company_recall_budget(const std::vector<BudgetSource>& sources,
                                               const std::vector<RecallTaskRecord>& records, std::uint64_t budget) {
  std::uint64_t total = 0;
  for (const auto& s : sources) total += s.chunk_count;
  if (sources.empty() || total <= budget) return {};

  std::map<std::string, std::vector<const BudgetSource*>, std::less<>> groups;
  for (const auto& r : records) groups.try_emplace(r.task_id);
  for (const auto& s : sources) {
    auto key = parse_recall_key(s.external_id);
    if (!key || key->kind == RecallKey::Kind::task) continue;
    if (auto it = groups.find(key->task_id); it != groups.end()) it->second.push_back(&s);
  }

  std::vector<std::string> out;
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (r->keep) continue;
    if (total <= budget) break;
    // A task named by two records gives its group once.
    for (const auto* s : std::exchange(groups[r->task_id], {})) {
      out.push_back(s->external_id);
      total = s->chunk_count > total ? 0 : total - s->chunk_count;
    }
  }
  return out;
}

}  // namespace cvn::retrieval
