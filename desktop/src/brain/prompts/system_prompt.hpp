#pragma once
// The system prompt of an agent turn: the built-in texts, the person's
// settings and two files the person may edit in the persona folder,
// SOUL.md (the assistant's persona and tool guide) and USER.md (what it
// knows about the person). Both files are created with default content when
// missing and read again at every turn into a cache held by the brain; local
// models get a short prompt instead of the long one.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/not_built.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::prompts {

inline constexpr std::string_view kPersonaFolderName = ".corvane";
inline constexpr std::string_view kSoulFileName = "SOUL.md";
inline constexpr std::string_view kUserFileName = "USER.md";

// The two persona texts as read from their files.
struct PersonaTexts {
  std::string soul;
  std::string user;
};

// The decision adviser's paragraph of the prompt (its module words it from
// the settings); `with_browse` adds its sentence about browser sub-goals.
using DescribeAdviser = std::function<std::string(const boost::json::value& settings, bool with_browse)>;

// Steps of other modules the prompt calls; a slot no module fills gives
// nothing and says once in the log that its module is not built.
struct PromptHooks {
  DescribeAdviser describe_adviser = common::not_built("describe_adviser", "The decision adviser");
};
// The table with the decision adviser's words filled in.
PromptHooks initial_hooks(std::type_identity<PromptHooks>);
std::shared_ptr<const PromptHooks> prompt_hooks(brain::Brain& brain);
void set_prompt_hooks(brain::Brain& brain, PromptHooks hooks);

// The brain's copy of the persona files; `valid` false: the texts are not used.
struct PersonaFileCache {
  std::mutex mutex;
  bool valid = false;
  PersonaTexts texts;
};

// The assembly, pure: the texts in their fixed order for the settings, with
// the persona texts when given (else the built-in soul and the profile
// section of the settings).
std::string build_system_prompt(const boost::json::value& settings, const std::optional<PersonaTexts>& texts,
                                const DescribeAdviser& describe_adviser = {});

// The "About the user" section of the settings' `userProfile`; empty when
// the person chose not to share it or nothing is filled in.
std::string build_user_profile_section(const boost::json::value& settings);

// The older persona files' sentence about the upload button replaced by the
// one the built-in soul uses now.
std::string upgrade_upload_wording(std::string_view text);

// Whether the text addresses the browser with "@browser" as a word of its own.
bool mentions_browser(std::string_view text);

// The folder joined with the last component of `name` only, so a name can
// never reach outside the folder; none when `name` has no such component.
std::optional<std::filesystem::path> join_file_name(const std::filesystem::path& folder, std::string_view name);

// The file's UTF-8 content unchanged; a missing file is created (folder
// included, failures ignored) with the default text, which is returned. Any
// other failure (no access, not UTF-8) gives the system's sentence.
Result<std::string> read_or_create_text_file(const std::filesystem::path& folder, std::string_view name,
                                             std::string_view default_text);

// ".corvane" in the brain's data folder; none when there is no data folder.
std::optional<std::filesystem::path> persona_folder(const brain::Brain& brain);

// Reads both persona files (creating them when missing) into the brain's
// cache; any failure leaves the cache not valid until the next refresh.
boost::asio::awaitable<void> refresh_persona_files(std::shared_ptr<brain::Brain> brain, boost::json::value settings);

// The prompt of a turn from the cache as it is now.
std::string system_prompt_for_turn(brain::Brain& brain, const boost::json::value& settings);

}  // namespace cvn::prompts
