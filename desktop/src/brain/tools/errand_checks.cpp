#include "brain/tools/errand_checks.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "brain/agent/run_registry.hpp"
#include "brain/hook_slot.hpp"
#include "brain/tools/upload_staging.hpp"
#include "common/text.hpp"
#include "platform/os/known_folders.hpp"

namespace cvn::tools {

namespace fs = std::filesystem;
namespace bj = boost::json;
using Code = FileRefusal;

namespace {

// ---- protected places

// The top-level folders of the file-system hierarchy that belong to the
// system, its programs or other people.
constexpr std::string_view kSystemFolders[] = {"/bin",  "/boot", "/dev", "/etc", "/lib",  "/lib32", "/lib64",
                                               "/libx32", "/opt", "/proc", "/root", "/run", "/sbin", "/snap",
                                               "/srv",  "/sys",  "/usr", "/var"};

fs::path xdg_folder(const char* variable, const std::optional<fs::path>& home, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return fs::path(v);
  if (home) return *home / fallback;
  return {};
}

void add_resolved_forms(std::vector<fs::path>& list) {
  const std::size_t given = list.size();
  for (std::size_t i = 0; i < given; ++i) {
    auto resolved = canonical_variant(list[i]);
    if (resolved && std::find(list.begin(), list.end(), *resolved) == list.end()) list.push_back(*resolved);
  }
}

ProtectedFolders build_protected_folders(const fs::path& base) {
  ProtectedFolders p;
  if (auto home = os::home_folder()) p.profile_folder = *home;
  for (auto s : kSystemFolders) p.system_folders.emplace_back(s);
  for (const auto& [variable, fallback] : {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
                                           std::pair{"XDG_STATE_HOME", ".local/state"}, std::pair{"XDG_CACHE_HOME", ".cache"}}) {
    auto folder = xdg_folder(variable, p.profile_folder, fallback);
    if (!folder.empty()) p.app_data_folders.push_back(std::move(folder));
  }
  // A parent that is the root itself would count every path as app data.
  if (base.has_relative_path() && base.parent_path().has_relative_path())
    p.app_data_folders.push_back(base.parent_path());
  add_resolved_forms(p.system_folders);
  add_resolved_forms(p.app_data_folders);
  if (p.profile_folder) p.profile_folder_resolved = canonical_variant(*p.profile_folder);
  return p;
}

struct ProtectedFoldersCache {
  std::mutex mutex;
  std::optional<fs::path> base;
  ProtectedFolders record;
};
ProtectedFoldersCache& cache() {
  static ProtectedFoldersCache c;
  return c;
}
std::atomic<std::uint64_t> g_builds{0};

// ---- file steps

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}
std::string text_arg(const bj::value& args, std::string_view key) {
  const auto* v = member(args, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

constexpr std::string_view kErrandFileTools[] = {"orrin_file_list",  "orrin_file_read",   "orrin_file_write",
                                                 "orrin_file_copy",  "orrin_file_delete", "orrin_file_share"};
constexpr std::string_view kPageActionTools[] = {
    "fill",       "click",       "go_back",    "click_at",       "navigate",      "open_tab",          "press_key",
    "close_tab",  "switch_tab",  "orrin_sign_in", "upload_image", "select_option", "orrin_use_session",
    "orrin_request_private"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// A code, or whether the step is allowed (true) or needs the person (false).
using Judgement = std::variant<Code, bool>;
constexpr bool kAllowed = true;
constexpr bool kNeedsPerson = false;

struct FileJudge {
  const ErrandCheckHooks& hooks;
  const ErrandFileContext& ctx;
  const ProtectedFolders& places;

  Judgement outside(const fs::path& path) const {
    if (!ctx.system_control_on) return Code::system_off;
    if (auto code = hooks.check_outside_path(ctx, path, places)) return *code;
    return kNeedsPerson;
  }

  Judgement read_like(const std::string& path) const {
    const auto r = hooks.resolve_errand_path(ctx, path);
    if (const auto* code = std::get_if<Code>(&r)) return *code;
    if (std::holds_alternative<InsidePath>(r)) return kAllowed;
    return outside(std::get<OutsidePath>(r).path);
  }

  Judgement judge(std::string_view name, const bj::value& args) const {
    if (name == "orrin_file_list" || name == "orrin_file_read") return read_like(text_arg(args, "path"));
    if (name == "orrin_file_copy") {
      const auto to = hooks.resolve_errand_path(ctx, text_arg(args, "to"));
      if (const auto* code = std::get_if<Code>(&to)) return *code;
      if (std::holds_alternative<OutsidePath>(to)) return Code::outside;
      for (const auto& c : std::get<InsidePath>(to).components)
        if (has_format_character(c)) return Code::odd_path;
      return read_like(text_arg(args, "from"));
    }
    if (name == "orrin_file_write") {
      const auto r = hooks.resolve_errand_path(ctx, text_arg(args, "path"));
      if (const auto* code = std::get_if<Code>(&r)) return *code;
      const std::string mode = text_arg(args, "mode").empty() ? "create" : text_arg(args, "mode");
      if (const auto* inside = std::get_if<InsidePath>(&r)) {
        if (inside->components.empty()) return Code::not_file;
        if (!is_text_file_name(inside->components.back())) return Code::not_writable;
        for (const auto& c : inside->components)
          if (has_format_character(c)) return Code::odd_path;
        return ctx.replace_needs_person && mode == "replace" ? kNeedsPerson : kAllowed;
      }
      const fs::path& path = std::get<OutsidePath>(r).path;
      const std::string file = path.filename().string();
      if (file.empty()) return Code::not_file;
      if (has_format_character(file)) return Code::odd_path;
      if (!ctx.system_control_on) return Code::system_off;
      if (auto code = hooks.check_outside_path(ctx, path, places)) return *code;
      if (!is_text_file_name(file)) return Code::not_writable;
      if (mode == "replace") return Code::no_replace;
      return kNeedsPerson;
    }
    if (name == "orrin_file_delete") {
      const auto r = hooks.resolve_errand_path(ctx, text_arg(args, "path"));
      if (const auto* code = std::get_if<Code>(&r)) return *code;
      if (const auto* inside = std::get_if<InsidePath>(&r)) {
        if (inside->components.empty()) return Code::root;
        return ctx.replace_needs_person ? kNeedsPerson : kAllowed;
      }
      return outside(std::get<OutsidePath>(r).path);
    }
    if (name == "orrin_file_share") {
      if (const auto* paths = member(args, "paths"); paths && paths->is_array()) {
        for (const auto& p : paths->get_array()) {
          const auto r = hooks.resolve_errand_path(ctx, p.is_string() ? std::string_view(p.get_string()) : "");
          if (const auto* code = std::get_if<Code>(&r)) return *code;
          if (std::holds_alternative<OutsidePath>(r)) return Code::outside;
        }
      }
      return kAllowed;
    }
    // upload_image
    if (upload_source_kind(args) != "path") return Code::upload_source;
    const auto r = hooks.resolve_errand_path(ctx, text_arg(args, "path"));
    if (const auto* code = std::get_if<Code>(&r)) return *code;
    if (std::holds_alternative<OutsidePath>(r)) return Code::upload_source;
    if (std::get<InsidePath>(r).components.empty()) return Code::not_file;
    return kNeedsPerson;
  }
};

}  // namespace

std::optional<fs::path> canonical_variant(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (ec || resolved == path) return std::nullopt;
  return resolved;
}

ProtectedFolders protected_folders(const fs::path& base) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.base || *c.base != base) {
    c.record = build_protected_folders(base);
    c.base = base;
    ++g_builds;
  }
  return c.record;
}

std::uint64_t protected_folders_builds() { return g_builds.load(); }

bool has_format_character(std::string_view text) {
  for (char32_t c : common::decode_utf8(text))
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CF) return true;
  return false;
}

bool is_text_file_name(std::string_view name) {
  constexpr std::string_view kText[] = {".txt", ".md",   ".csv", ".tsv",  ".json", ".jsonl", ".xml", ".html",
                                        ".htm", ".yaml", ".yml", ".ics",  ".vcf",  ".log"};
  const std::string lower = common::ascii_lower(name);
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return listed(kText, std::string_view(lower).substr(dot));
}

std::shared_ptr<const ErrandCheckHooks> errand_check_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<ErrandCheckHooks>(brain);
}
void update_errand_check_hooks(brain::Brain& brain, const std::function<void(ErrandCheckHooks&)>& change) {
  brain::update_hook_slot<ErrandCheckHooks>(brain, change);
}

ToolDecision errand_tool_decision(brain::Brain& brain, std::string_view name, const bj::value& args) {
  if (!agent::is_current_run_orrin(brain)) return ToolDecision::allow();
  const auto hooks = errand_check_hooks(brain);
  const std::string key = agent::get_current_orrin_errand_id(brain).value_or("");
  if (key.starts_with("t:") && key.size() > 2) {
    const std::string errand = key.substr(2);
    if (hooks->errand_exists(brain, errand))
      if (auto decided = hooks->errand_page_rules(brain, errand, name, args)) return *decided;
    if (listed(kPageActionTools, name) && hooks->errand_request_waiting(brain, errand))
      return ToolDecision::deny(std::string(kRequestWaiting));
    if (listed(kErrandFileTools, name) || name == "upload_image") {
      const auto ctx = hooks->errand_file_context(brain);
      if (!ctx) return ToolDecision::deny(std::string(kErrandGone));
      const auto places = protected_folders(ctx->folder);
      const Judgement j = FileJudge{*hooks, *ctx, places}.judge(name, args);
      if (const auto* code = std::get_if<Code>(&j)) return ToolDecision::deny(std::string(report_file_refusal(*code)));
      if (std::get<bool>(j)) return ToolDecision::allow();
      if (name != "upload_image") return ToolDecision::ask();
    }
  }
  return hooks->persona_tool_rules(brain, key, name, args);
}

}  // namespace cvn::tools
