#pragma once
// The typed updates whose keys belong to the store level: memory lists and
// profile, settings members, workflow mail polls, cloud site chats, agent
// spend, the desktop-control audit, workflow run records and the
// conversation compare-and-set, and the typed reads. "Announced" updates
// raise "storage-changed" after the lock is released; quiet ones do not.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "store/json_store.hpp"
#include "store/record_ops.hpp"

namespace cvn::store {

// ---- memory (keys already scoped to the memory space by the caller)

// The profile ({"facts": [...], "updatedAt": ms}; every update stores a new
// `updatedAt`) or a list of records (`memoryEpisodes`, `memorySkills`).
enum class MemoryShape { profile, list };

// Removes the items with that id (announced); true when any was removed.
bool forget_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, const boost::json::value& id);
// Sets `pinned` on the items with that id (announced); true when any matched.
bool pin_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, const boost::json::value& id,
                      bool pinned);
// Empties the list or the facts (announced).
void clear_memory_items(JsonStore& store, std::string_view key, MemoryShape shape);
// Keeps the pinned items and the `limit` best-scored others (announced).
void trim_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, std::size_t limit,
                       std::uint64_t now_ms, std::uint64_t half_life_ms, const RecordScore& score);
// Counts a use of every item whose id is in the set (quiet); nothing for an empty set.
void touch_memory_items(JsonStore& store, std::string_view key, MemoryShape shape, const std::set<std::string>& ids,
                        std::uint64_t now_ms);

// ---- settings (a stored value that is not an object counts as empty)

// Runs the mutation on the settings object and announces the change.
void update_settings(JsonStore& store, const std::function<void(boost::json::object&)>& mutate);
// `embedding` becomes the given JSON form of the embedding settings.
void set_settings_embedding(JsonStore& store, const boost::json::value& embedding);
// Hands the stored settings (null when absent) to `normalize`; when it gives
// a value, `embedding` is set to it (quiet). Its result is passed on.
Result<boost::json::value> normalize_settings_embedding(
    JsonStore& store, const std::function<Result<boost::json::value>(const boost::json::value& settings)>& normalize);
// settings.cliAgents.agents.<agent>.<field> = value.
void set_cli_agent_field(JsonStore& store, std::string_view agent_id, std::string_view field,
                         const boost::json::value& value);
// settings.orrin = false.
void disable_orrin_setting(JsonStore& store);
enum class CognitiveMode { off, observe, supervised, autonomous };
std::string_view cognitive_mode_name(CognitiveMode mode);
// settings.cognitive.mode.
void set_cognitive_mode(JsonStore& store, CognitiveMode mode);

// ---- workflow mail (`workflowMailPolls` and `workflowMailboxes`, by mailbox key)

// The account lower-cased, "|", the mailbox name unchanged.
std::string mailbox_state_key(std::string_view account_id, std::string_view mailbox);
void mail_poll_new_baseline(JsonStore& store, std::string_view mailbox_key, const boost::json::value& box,
                            std::uint64_t uid_validity, std::uint64_t last_uid);
void mail_poll_advance(JsonStore& store, std::string_view mailbox_key, std::uint64_t last_uid);   // lastUid, at
void mail_poll_set_last_uid(JsonStore& store, std::string_view mailbox_key, std::uint64_t last_uid);
void mail_poll_record_count(JsonStore& store, std::string_view mailbox_key, std::uint64_t count);  // at, lastCount
void mail_poll_record_error(JsonStore& store, std::string_view mailbox_key, const boost::json::value& error);
void set_workflow_mailbox(JsonStore& store, std::string_view mailbox_key, const boost::json::value& entry);

// ---- other members

// siteChats.<chat id> = {"conv": conv, "seen": seen} (announced).
void set_site_chat(JsonStore& store, std::string_view chat_id, const boost::json::value& conv,
                   const boost::json::value& seen);
// Adds today's cost (a positive one) to the agent's daily total in
// `agentSpend` and gives the new total (quiet). `day` is "%Y-%m-%d".
double add_agent_day_spend(JsonStore& store, std::string_view agent_key, std::string_view day, double cost_eur);
inline constexpr std::size_t kDesktopControlAuditLimit = 1000;
// Appends to `desktopControlAudit`, keeping the newest 1000 (quiet).
void append_desktop_control_audit(JsonStore& store, const boost::json::value& record);
inline constexpr std::size_t kWorkflowRunsKept = 25;
// Records one run of a graph in `workflowRunsIndex` and
// "workflowRuns:<graph id>"; the caller announces the change map.
boost::json::object record_workflow_run(JsonStore& store, std::string_view graph_id, const boost::json::value& run,
                                        bool graph_exists, const std::vector<std::string>& stale_graph_ids);
// Stores `next` under the key only while it still holds `earlier` (null
// pointer: absent); not announced.
boost::json::object compare_and_set_local_key(JsonStore& store, std::string_view key,
                                              const boost::json::value* earlier, const boost::json::value& next);

// ---- typed reads

enum class UiLanguage { english, german, arabic };
// "de" German, "ar" Arabic (after trimming white space), anything else English.
UiLanguage read_locale_language(std::string_view locale);
// From the stored settings' `locale`; English when absent.
UiLanguage read_ui_language(const JsonStore& store, std::string_view key = "settings");
// The key is present and holds an array.
bool stored_value_is_list(const JsonStore& store, std::string_view key);
// The stored array's texts missing from `given` (unique, byte order); empty
// when the stored value is no array or `given` is at least as long.
std::vector<std::string> stored_texts_not_in(const JsonStore& store, std::string_view key,
                                             const std::vector<boost::json::value>& given);

}  // namespace cvn::store
