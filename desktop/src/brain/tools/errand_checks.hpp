#pragma once
// Whether a tool call of an Orrin run may go ahead, must be put to the
// person first, or is refused: the errand's page rules, page actions held
// while a payment or code request waits, and every file step checked
// against the errand's folder and the places Orrin never touches. Outside
// Orrin's runs every call goes ahead. Orrin's state, path resolution and
// outside checks are reached through lines Orrin fills.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/settings/permission_rules.hpp"
#include "brain/tools/file_refusals.hpp"
#include "common/not_built.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

struct ToolDecision {
  brain::PermissionDecision kind = brain::PermissionDecision::allow;
  std::string reason;  // for deny

  static ToolDecision allow() { return {}; }
  static ToolDecision ask() { return {brain::PermissionDecision::ask, {}}; }
  static ToolDecision deny(std::string why) { return {brain::PermissionDecision::deny, std::move(why)}; }
};

// The places Orrin never touches, for one base folder (an errand's folder).
struct ProtectedFolders {
  std::vector<std::filesystem::path> system_folders;
  std::vector<std::filesystem::path> app_data_folders;
  std::optional<std::filesystem::path> profile_folder;
  std::optional<std::filesystem::path> profile_folder_resolved;
  bool operator==(const ProtectedFolders&) const = default;
};
// Built once per base folder and kept; never fails.
ProtectedFolders protected_folders(const std::filesystem::path& base);
// The canonical form of an existing path when it differs from the path.
std::optional<std::filesystem::path> canonical_variant(const std::filesystem::path& path);
// How many times the record was built (for tests of the cache).
std::uint64_t protected_folders_builds();

// What the errand file steps need of the errand the current run works for.
struct ErrandFileContext {
  std::string errand_id;
  std::filesystem::path folder;
  std::vector<std::string> kept_out;      // folders the person keeps Orrin out of
  bool replace_needs_person = false;      // the flag kept with that list
  bool system_control_on = true;
};

// A path argument resolved against the errand's folder: the components
// below the folder (empty: the folder itself), an outside absolute path,
// or a refusal.
struct InsidePath {
  std::vector<std::string> components;
};
struct OutsidePath {
  std::filesystem::path path;
};
using ResolvedPath = std::variant<InsidePath, OutsidePath, FileRefusal>;

struct ErrandCheckHooks {
  // A decision of the errand's page rules, none when they leave the call alone.
  std::function<std::optional<ToolDecision>(brain::Brain&, const std::string& errand, std::string_view name,
                                            const boost::json::value& args)>
      errand_page_rules = common::not_built("errand_page_rules", "Orrin's errand rules");
  std::function<bool(brain::Brain&, const std::string& errand)> errand_exists =
      common::not_built("errand_exists", "Orrin's errands");
  // A payment or code request of the errand is open or running.
  std::function<bool(brain::Brain&, const std::string& errand)> errand_request_waiting =
      common::not_built("errand_request_waiting", "Orrin's payment and code requests");
  // None when the errand or its folder is gone.
  std::function<std::optional<ErrandFileContext>(brain::Brain&)> errand_file_context =
      common::not_built("errand_file_context", "Orrin's errand files");
  std::function<ResolvedPath(const ErrandFileContext&, std::string_view path)> resolve_errand_path =
      common::not_built("resolve_errand_path", "Orrin's errand files");
  // None when nothing is wrong with touching that outside path.
  std::function<std::optional<FileRefusal>(const ErrandFileContext&, const std::filesystem::path& path,
                                           const ProtectedFolders& places)>
      check_outside_path = common::not_built("check_outside_path", "Orrin's errand files");
  // Orrin's general tool rules for a run of that session key ("t:<errand>" for an errand).
  std::function<ToolDecision(brain::Brain&, std::string_view session_key, std::string_view name,
                             const boost::json::value& args)>
      persona_tool_rules = common::not_built("persona_tool_rules", "Orrin's tool rules");
};
std::shared_ptr<const ErrandCheckHooks> errand_check_hooks(brain::Brain& brain);
void update_errand_check_hooks(brain::Brain& brain, const std::function<void(ErrandCheckHooks&)>& change);

// Unicode format characters (zero-width spaces, direction marks, BOM).
bool has_format_character(std::string_view text);
bool is_text_file_name(std::string_view name);

ToolDecision errand_tool_decision(brain::Brain& brain, std::string_view name, const boost::json::value& args);

inline constexpr std::string_view kRequestWaiting =
    "A payment (or code) is waiting for the person on this page. End your turn; you are told what happened.";

}  // namespace cvn::tools
