#include "brain/plugins/plugin_store.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "brain/plugins/plugin_doc_checks.hpp"
#include "brain/plugins/tool_cards.hpp"
#include "brain/plugins/tool_class.hpp"
#include "common/files.hpp"
#include "common/log.hpp"

namespace cvn::plugins {
namespace fs = std::filesystem;
namespace {

// The number of "<file>.tmp.<n>": decimal, an optional leading "+", at most
// 128 bits.
std::optional<unsigned __int128> temp_number(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name) || !name.substr(file_name.size()).starts_with(".tmp.")) return std::nullopt;
  std::string_view digits = name.substr(file_name.size() + 5);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned __int128 n = 0;
  constexpr auto max = ~static_cast<unsigned __int128>(0);
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    if (n > (max - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A copy beside the damaged file; the file itself stays until the next write
// replaces it.
void keep_copy_aside(const fs::path& file) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string name = file.filename().string();
  fs::path copy = file.parent_path() / (name + ".corrupt-" + std::to_string(ms));
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(copy, ec)) && n < 1000; ++n)
    copy = file.parent_path() / (name + ".corrupt-" + std::to_string(ms) + "-" + std::to_string(n));
  fs::copy_file(file, copy, fs::copy_options::none, ec);
  if (ec)
    log::write("plugins", "could not copy {} aside: {}", name, ec.message());
  else
    log::write("plugins", "kept a copy of {} as {}", name, copy.filename().string());
}

enum class Read { ok, missing, damaged };

Read read_one(const fs::path& path, const std::function<Status(std::string_view)>& accept, std::string& error) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return Read::missing;
  auto text = common::read_file(path);
  if (!text) {
    error = text.error();
    return Read::damaged;
  }
  if (auto st = accept(*text); !st) {
    error = st.error();
    return Read::damaged;
  }
  return Read::ok;
}

void remove_temp_files(const fs::path& folder, std::string_view file_name) {
  const std::string prefix = std::string(file_name) + ".tmp.";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

LoadSource read_with_recovery(const fs::path& folder, std::string_view file_name, std::string_view backup_name,
                              const std::function<Status(std::string_view)>& accept) {
  const fs::path main = folder / file_name;
  std::string error;
  const Read first = read_one(main, accept, error);
  if (first == Read::ok) return LoadSource::Main;
  if (first == Read::damaged) {
    log::write("plugins", "{} does not read ({}); trying its backup", file_name, error);
    keep_copy_aside(main);
  }

  std::vector<std::pair<unsigned __int128, fs::path>> temps;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (auto n = temp_number(it->path().filename().string(), file_name)) temps.emplace_back(*n, it->path());
  std::ranges::sort(temps, [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [number, path] : temps) {
    if (read_one(path, accept, error) != Read::ok) continue;
    std::error_code rename_error;
    fs::rename(path, main, rename_error);
    if (rename_error)
      log::write("plugins", "read an unfinished write of {}, could not put it in place: {}", file_name,
                 rename_error.message());
    else
      log::write("plugins", "recovered {} from a write that did not finish", file_name);
    return LoadSource::Temp;
  }

  const fs::path backup = folder / backup_name;
  switch (read_one(backup, accept, error)) {
    case Read::ok: log::write("plugins", "loaded {}", backup_name); return LoadSource::Backup;
    case Read::missing: return LoadSource::Empty;
    case Read::damaged:
      log::write("plugins", "{} does not read either ({}); starting empty", backup_name, error);
      keep_copy_aside(backup);
      return LoadSource::Empty;
  }
  return LoadSource::Empty;
}

template <class T>
LoadedDoc<T> read_doc(const fs::path& folder, std::string_view file, std::string_view backup,
                      Result<T> (*parse)(std::string_view), T empty) {
  LoadedDoc<T> out{empty, LoadSource::Empty};
  out.source = read_plugin_file(folder, file, backup, [&](std::string_view text) -> Status {
    auto r = parse(text);
    if (!r) return fail(std::move(r).error());
    out.value = std::move(*r);
    return {};
  });
  if (out.source == LoadSource::Empty) out.value = std::move(empty);
  return out;
}

PluginsDoc empty_plugins_doc() {
  PluginsDoc d;
  d.schema = 1;
  return d;
}

ToolsDoc empty_tools_doc() {
  ToolsDoc d;
  d.schema = 1;
  return d;
}

// A cached tool's class raised to what its name and hints give now.
void raise_tool_class(CachedMcpTool& tool) {
  const auto annotations = tool_hints_to_annotations(tool.hints);
  const boost::json::value as_value = annotations ? boost::json::value(*annotations) : boost::json::value();
  const ToolClass derived = derive_tool_class(tool.name, annotations ? &as_value : nullptr);
  if (derived <= tool.tool_class) return;
  tool.tool_class = derived;
  auto card = build_tool_card(tool.routed, tool.description, tool.input_schema, derived);
  tool.card = std::move(card.card);
  tool.card_tokens = card.tokens;
}

template <class T>
bool flush_one(PluginStore& store, StoredDoc<T>& stored, bool (*save)(const fs::path&, const T&)) {
  std::lock_guard writer(store.writer_lock);
  T clone;
  std::uint64_t noted = 0;
  {
    std::lock_guard lock(stored.lock);
    if (stored.changes == stored.saved) return true;
    clone = stored.doc;
    noted = stored.changes;
  }
  if (!save(store.folder, clone)) return false;
  std::lock_guard lock(stored.lock);
  stored.saved = noted;
  return true;
}

}  // namespace

std::string_view load_source_name(LoadSource source) {
  switch (source) {
    case LoadSource::Main: return "Main";
    case LoadSource::Backup: return "Backup";
    case LoadSource::Temp: return "Temp";
    case LoadSource::Empty: return "Empty";
  }
  return "Empty";
}

LoadSource read_plugin_file(const fs::path& folder, std::string_view file_name, std::string_view backup_name,
                            const std::function<Status(std::string_view)>& accept) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) log::write("plugins", "could not create {}: {}", folder.string(), ec.message());
  const LoadSource source = read_with_recovery(folder, file_name, backup_name, accept);
  remove_temp_files(folder, file_name);
  return source;
}

LoadedDoc<PluginsDoc> read_plugins_file(const fs::path& folder) {
  return read_doc<PluginsDoc>(folder, plugins_file, plugins_backup, &read_plugins_doc, empty_plugins_doc());
}

LoadedDoc<ToolsDoc> read_tools_file(const fs::path& folder) {
  return read_doc<ToolsDoc>(folder, tools_file, tools_backup, &read_tools_doc, empty_tools_doc());
}

LoadedDoc<std::vector<PluginCatalogItem>> read_catalog_items_file(const fs::path& folder) {
  return read_doc<std::vector<PluginCatalogItem>>(folder, catalog_file, catalog_backup, &read_catalog_file, {});
}

std::unique_ptr<PluginStore> load_plugin_files(const fs::path& folder) {
  auto store = std::make_unique<PluginStore>();
  store->folder = folder;
  auto plugins = read_plugins_file(folder);
  auto tools = read_tools_file(folder);
  if (plugins.value.schema == 0) plugins.value.schema = 1;
  if (tools.value.schema == 0) tools.value.schema = 1;
  for (auto& [id, snapshot] : tools.value.bindings)
    for (auto& tool : snapshot.tools) raise_tool_class(tool);
  normalize_plugins_doc(plugins.value);
  if (auto check = validate_plugins_doc(plugins.value); !check) {
    log::write("plugins", "{} ({}) does not validate: {}; starting empty", plugins_file,
               load_source_name(plugins.source), check.error().message);
    // Revision numbers never go back: a page holding the stored revision
    // must not match a later, different document.
    const auto revision = plugins.value.revision;
    plugins.value = empty_plugins_doc();
    plugins.value.revision = revision;
  }
  store->plugins.doc = std::move(plugins.value);
  store->tools.doc = std::move(tools.value);
  store->plugins_source = plugins.source;
  store->tools_source = tools.source;
  return store;
}

bool flush_plugin_store(PluginStore& store, PluginDoc which) {
  if (which == PluginDoc::plugins) return flush_one<PluginsDoc>(store, store.plugins, &save_plugins_doc);
  return flush_one<ToolsDoc>(store, store.tools, &save_tools_doc);
}

std::vector<PluginCatalogItem> persistable_catalog_items(const std::vector<PluginCatalogItem>& items) {
  std::vector<PluginCatalogItem> out;
  for (const auto& item : items) {
    const bool keep =
        item.trust == CatalogTrust::registry ||
        (item.trust == CatalogTrust::curated && item.probe.state != ProbeState::Kind::not_checked &&
         !(item.probe.state == ProbeState::Kind::dead && item.probe.reason == "oauth_dcr_refused"));
    if (keep) out.push_back(item);
  }
  return out;
}

}  // namespace cvn::plugins
