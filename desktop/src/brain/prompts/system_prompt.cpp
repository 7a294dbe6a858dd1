#include "brain/prompts/system_prompt.hpp"
#include "brain/ravik/prompt_words.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "brain/hook_slot.hpp"
#include "brain/brain.hpp"
#include "brain/prompts/builtin_texts.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/files.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "rt/blocking.hpp"

namespace cvn::prompts {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProfileFieldChars = 200;
constexpr std::size_t kProfileAboutChars = 2000;

constexpr std::string_view kOldUploadWording = "a file the user staged with Corvane's upload (↑) button";
constexpr std::string_view kNewUploadWording =
    "a file the user staged in Corvane with + Add → Upload file to a site (source \"file\")";

constexpr std::string_view kProfileHeading =
    "\n\nAbout the user (their saved profile — use it to personalize your help; don't recite it back "
    "unprompted):\n";
constexpr std::string_view kCustomInstructionsHeading = "\n\nUser's additional instructions:\n";

struct ProfileField {
  std::string_view key;
  std::string_view label;
};
constexpr std::array<ProfileField, 7> kProfileFields = {{{"name", "- Name: "},
                                                         {"pronouns", "- Pronouns: "},
                                                         {"role", "- Role: "},
                                                         {"company", "- Company: "},
                                                         {"location", "- Location: "},
                                                         {"timezone", "- Time zone: "},
                                                         {"languages", "- Languages: "}}};

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// Null, false, 0 and "" are falsy; an absent key counts as null.
bool is_falsy_member(const bj::value& settings, std::string_view key) {
  const auto* v = member(settings, key);
  return !v || !json_value_is_truthy(*v);
}

bool member_is_text(const bj::value& settings, std::string_view key, std::string_view text) {
  const auto* v = member(settings, key);
  return v && v->is_string() && v->get_string() == text;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

PromptHooks initial_hooks(std::type_identity<PromptHooks>) {
  PromptHooks h;
  h.describe_adviser = ravik::describe_ravik_for_prompt;
  return h;
}

std::shared_ptr<const PromptHooks> prompt_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<PromptHooks>(brain);
}

void set_prompt_hooks(brain::Brain& brain, PromptHooks hooks) {
  brain::replace_hook_slot(brain, std::move(hooks));
}

std::string build_system_prompt(const bj::value& settings, const std::optional<PersonaTexts>& texts,
                                const DescribeAdviser& describe_adviser) {
  const bool local = providers::read_provider_id(settings) == "local";
  std::string out;
  if (local) {
    out += kLocalModelText;
  } else {
    out += kDirectiveText;
    out += "\n\n";
    out += texts ? std::string_view(texts->soul) : kBuiltinSoulText;
    out += "\n\n";
    out += kCognitiveProtocolText;
  }
  out += kTaskExecutionText;

  if (!local && !is_falsy_member(settings, "osAutomation") && !member_is_text(settings, "osAutomation", "off")) {
    out += kDesktopText;
    out += member_is_text(settings, "osAutomation", "ask") ? kAskActionsSentence : kAutoActionsSentence;
    out += kUsableComputerText;
    out += kVisualWorkText;
  }
  if (member_is_text(settings, "agentBrowser", "chrome")) out += kUserChromeText;
  if (!local) {
    out += kWorkingEfficientlyText;
    if (!is_falsy_member(settings, "planning")) out += kPlanningText;
    out += "\n\n";
    if (describe_adviser) out += describe_adviser(settings, false);
  }
  out += texts ? texts->user : build_user_profile_section(settings);

  const auto* custom = member(settings, "customSystemPrompt");
  const std::string extra =
      custom ? common::trim_unicode(json_value_to_js_string_or_empty(*custom), common::InvalidBytes::replace)
             : std::string();
  if (!extra.empty()) {
    out += kCustomInstructionsHeading;
    out += extra;
  }
  return out;
}

std::string build_user_profile_section(const bj::value& settings) {
  static const bj::value kEmpty = bj::object();
  const auto* found = member(settings, "userProfile");
  const bj::value& profile = found ? *found : kEmpty;
  if (const auto* share = member(profile, "share"); share && share->is_bool() && !share->get_bool()) return {};

  std::vector<std::string> lines;
  for (const auto& field : kProfileFields) {
    const auto* v = member(profile, field.key);
    if (!v) continue;
    std::string value = common::collapse_whitespace(json_value_to_js_string_or_empty(*v), kProfileFieldChars);
    if (!value.empty()) lines.push_back(std::string(field.label) + value);
  }
  if (const auto* v = member(profile, "about")) {
    std::string about = common::take_chars(
        common::trim_unicode(json_value_to_js_string_or_empty(*v), common::InvalidBytes::replace), kProfileAboutChars);
    if (!about.empty()) lines.push_back("- About: " + about);
  }
  if (lines.empty()) return {};

  std::string out(kProfileHeading);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string upgrade_upload_wording(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(kOldUploadWording, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(kNewUploadWording);
    from = at + kOldUploadWording.size();
  }
  out.append(text.substr(from));
  return out;
}

bool mentions_browser(std::string_view text) {
  constexpr std::string_view kMention = "@browser";
  const std::string lower = common::lower_unicode(text, common::InvalidBytes::replace);
  for (std::size_t at = lower.find(kMention); at != std::string::npos; at = lower.find(kMention, at + 1)) {
    if (at > 0) {
      const char before = lower[at - 1];
      if (before != ' ' && before != '\t' && before != '\r' && before != '\n') continue;
    }
    const std::size_t end = at + kMention.size();
    if (end == lower.size()) return true;
    const char next = lower[end];
    if (is_word_char(next) || next == '-') continue;
    // "@browser." ends the mention only when no word goes on after the dot.
    if (next == '.' && end + 1 < lower.size() && is_word_char(lower[end + 1])) continue;
    return true;
  }
  return false;
}

std::optional<fs::path> join_file_name(const fs::path& folder, std::string_view name) {
  // The last named component: empty parts and "." are no names; ".." is no file.
  std::string_view last;
  std::size_t from = 0;
  while (from <= name.size()) {
    const std::size_t slash = std::min(name.find('/', from), name.size());
    const std::string_view part = name.substr(from, slash - from);
    if (!part.empty() && part != ".") last = part;
    from = slash + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  if (common::scan_utf8(last).stop != common::Utf8Scan::Stop::end) return std::nullopt;
  return folder / fs::path(std::string(last));
}

Result<std::string> read_or_create_text_file(const fs::path& folder, std::string_view name,
                                             std::string_view default_text) {
  const auto path = join_file_name(folder, name);
  if (!path) return std::string(default_text);
  auto content = common::read_file(*path);
  if (content) {
    if (common::scan_utf8(*content).stop != common::Utf8Scan::Stop::end)
      return fail(fmt::format("{} is not valid UTF-8 text", path->string()));
    return content;
  }
  std::error_code ec;
  if (fs::symlink_status(*path, ec).type() != fs::file_type::not_found) return fail(content.error());
  // Missing: write the default so the person finds a file to edit; a
  // failure here only means the default serves this turn.
  fs::create_directories(folder, ec);
  (void)common::write_file_atomic(*path, default_text);
  return std::string(default_text);
}

std::optional<fs::path> persona_folder(const brain::Brain& brain) {
  if (brain.data_folder().empty()) return std::nullopt;
  return brain.data_folder() / kPersonaFolderName;
}

boost::asio::awaitable<void> refresh_persona_files(std::shared_ptr<brain::Brain> brain, bj::value settings) {
  auto& cache = brain->state<PersonaFileCache>();
  const auto folder = persona_folder(*brain);
  auto read_both = [folder, settings = std::move(settings)]() -> std::optional<PersonaTexts> {
    if (!folder) return std::nullopt;
    auto soul = read_or_create_text_file(*folder, kSoulFileName, kBuiltinSoulText);
    if (!soul) return std::nullopt;
    auto user = read_or_create_text_file(*folder, kUserFileName, build_user_profile_section(settings));
    if (!user) return std::nullopt;
    return PersonaTexts{upgrade_upload_wording(*soul), std::move(*user)};
  };
  std::optional<PersonaTexts> texts = co_await rt::run_blocking(std::move(read_both));
  std::lock_guard lock(cache.mutex);
  cache.valid = texts.has_value();
  if (texts) cache.texts = std::move(*texts);
}

std::string system_prompt_for_turn(brain::Brain& brain, const bj::value& settings) {
  std::optional<PersonaTexts> texts;
  {
    auto& cache = brain.state<PersonaFileCache>();
    std::lock_guard lock(cache.mutex);
    if (cache.valid) texts = cache.texts;
  }
  const auto hooks = prompt_hooks(brain);
  return build_system_prompt(settings, texts, hooks->describe_adviser);
}

}  // namespace cvn::prompts
