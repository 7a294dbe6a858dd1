#pragma once
// Keeping a company's share of the index bounded: the company's sources are
// mirrored under recall keys ("task:", "thread:", "doc:", "output:"), and
// over the budget the thread, document and output sources of whole tasks go,
// from the last task record backwards. Task sources always stay.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::retrieval {

inline constexpr std::uint64_t kCompanyChunkBudget = 20000;

struct RecallKey {
  enum class Kind { task, thread, doc, output };
  Kind kind = Kind::task;
  std::string task_id;
  std::string rest;  // the thread number, document key or output key
};

// The key of an external id, or nothing when it has none of the four forms.
std::optional<RecallKey> parse_recall_key(std::string_view external_id);

struct BudgetSource {
  std::string external_id;
  std::uint64_t chunk_count = 0;
};

struct RecallTaskRecord {
  std::string task_id;
  bool keep = false;  // the company recall's marker: never chosen
};

// The external ids to delete, in the order chosen.
std::vector<std::string> company_recall_budget(const std::vector<BudgetSource>& sources,
                                               const std::vector<RecallTaskRecord>& records,
                                               std::uint64_t budget = kCompanyChunkBudget);

}  // namespace cvn::retrieval
