#include "brain/chat/long_task_state.hpp"

#include <cmath>

#include "brain/brain.hpp"
#include "brain/chat/chat_path.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"
#include "store/storage_commands.hpp"
#include "store/typed_update.hpp"

namespace cvn::chat {

namespace bj = boost::json;

std::string_view status_text(LongTaskStatus s) { return cvn::to_string(s); }

std::string clip_trimmed_text(std::string_view text, std::size_t n) {
  return clip_text(common::trim_unicode(text, common::InvalidBytes::keep), n);
}

bj::value finite_or_null(double v) {
  if (std::isfinite(v)) return bj::value(v);
  return nullptr;
}

LongTaskState new_long_task_state(std::string goal, std::vector<std::string> constraints, std::uint64_t now_ms) {
  LongTaskState s;
  s.goal = std::move(goal);
  s.constraints = std::move(constraints);
  s.created_ms = now_ms;
  s.updated_ms = now_ms;
  return s;
}

bj::value long_task_to_json(const LongTaskState& state) {
  auto v = write_record(state);
  auto* o = v.if_object();
  if (!o) return nullptr;
  (*o)["spentEuro"] = finite_or_null(state.spent_euro);
  // Per-round costs follow the task's: a sum that overflowed stays readable.
  if (auto* rounds = o->if_contains("rounds"); rounds && rounds->is_array())
    for (std::size_t i = 0; i < rounds->get_array().size() && i < state.rounds.size(); ++i)
      if (auto* r = rounds->get_array()[i].if_object()) (*r)["spentEuro"] = finite_or_null(state.rounds[i].spent_euro);
  return v;
}

std::optional<LongTaskState> long_task_from_json(const bj::value& value) {
  if (!value.is_object()) return std::nullopt;
  // A spend written as null (not finite when saved) reads as missing, so
  // the record the program wrote itself still loads.
  bj::object copy = value.get_object();
  if (auto* spent = copy.if_contains("spentEuro"); spent && spent->is_null()) copy.erase("spentEuro");
  if (auto* rounds = copy.if_contains("rounds"); rounds && rounds->is_array())
    for (auto& r : rounds->get_array())
      if (auto* ro = r.if_object(); ro)
        if (auto* spent = ro->if_contains("spentEuro"); spent && spent->is_null()) ro->erase("spentEuro");
  auto read = read_record<LongTaskState>(bj::value(std::move(copy)));
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<LongTaskState> load_long_task(brain::Brain& brain, std::string_view conversation) {
  const auto value = store::read_local_store_value(brain.store(), std::string(kLongTaskKeyPrefix) + std::string(conversation));
  return long_task_from_json(value);
}

void save_long_task(brain::Brain& brain, std::string_view conversation, const LongTaskState& state) {
  const std::string id(conversation);
  const std::string record_key = std::string(kLongTaskKeyPrefix) + id;
  const std::vector<std::string> keys{record_key, std::string(kLongTaskIndexKey)};
  // Record and index change under one holding of the store's lock, so two
  // tasks saved at the same moment both stay indexed.
  auto changes = store::update_local_keys(brain.store(), keys, [&](bj::object& values) {
    values[record_key] = long_task_to_json(state);
    bj::array index;
    if (const auto* stored = values.if_contains(kLongTaskIndexKey); stored && stored->is_array())
      for (const auto& e : stored->get_array())
        if (e.is_string() && e.get_string() != id) index.push_back(e);
    if (is_open(state.status)) index.emplace_back(id);
    values[kLongTaskIndexKey] = std::move(index);
  });
  store::emit_storage_changed(brain.store(), "local", std::move(changes));
}

std::optional<bj::object> long_task_state_message(brain::Brain& brain, const std::string& conversation) {
  const auto state = load_long_task(brain, conversation);
  if (!state) return std::nullopt;
  bj::object m{{"type", "longtask"}, {"phase", "state"}, {"conv", conversation}, {"status", status_text(state->status)}};
  if (state->pause_reason)
    m["reason"] = *state->pause_reason;
  else
    m["reason"] = nullptr;
  m["goal"] = clip_trimmed_text(state->goal, kStateGoalChars);
  m["rounds"] = state->rounds.size();
  m["verifiedCount"] = state->verified.size();
  m["spentEuro"] = finite_or_null(state->spent_euro);
  return m;
}

}  // namespace cvn::chat
