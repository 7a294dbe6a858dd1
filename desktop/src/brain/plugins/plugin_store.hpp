#pragma once
// The plugin hub's two documents on disk and in memory: reading a plugin
// file back with recovery (an unfinished write, then the backup, then an
// empty document; damaged files copied aside), loading both documents into
// the store (tool classes raised, the plugins document normalised and
// checked), and flushing a document that changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "brain/plugins/plugin_records.hpp"
#include "common/result.hpp"

namespace cvn::plugins {

enum class LoadSource { Main, Backup, Temp, Empty };
std::string_view load_source_name(LoadSource source);

// Reads `file_name` in `folder`: the file itself; when it is missing or
// damaged, the newest parsable "<file>.tmp.<n>" (put in its place); then the
// backup; else nothing usable. Leftover temporary files are deleted. Never
// fails; `accept` parses a text and keeps the result, or names what is wrong.
LoadSource read_plugin_file(const std::filesystem::path& folder, std::string_view file_name,
                            std::string_view backup_name, const std::function<Status(std::string_view)>& accept);

template <class T>
struct LoadedDoc {
  T value;
  LoadSource source = LoadSource::Empty;
};

LoadedDoc<PluginsDoc> read_plugins_file(const std::filesystem::path& folder);
LoadedDoc<ToolsDoc> read_tools_file(const std::filesystem::path& folder);
LoadedDoc<std::vector<PluginCatalogItem>> read_catalog_items_file(const std::filesystem::path& folder);

// One document with its lock and its change and saved counters: a change
// raises `changes`; a flush that wrote the change sets `saved` to it.
template <class T>
struct StoredDoc {
  mutable std::mutex lock;
  T doc;
  std::uint64_t changes = 0;
  std::uint64_t saved = 0;
};

struct PluginStore {
  std::filesystem::path folder;
  StoredDoc<PluginsDoc> plugins;
  StoredDoc<ToolsDoc> tools;
  LoadSource plugins_source = LoadSource::Empty;
  LoadSource tools_source = LoadSource::Empty;
  // One flush writes at a time.
  std::mutex writer_lock;
  // Called after each committed change of the plugins document, outside its
  // lock; set before the store is shared.
  std::function<void()> notify_plugins_writer;
  std::function<void()> notify_tools_writer;
  std::function<void(std::uint64_t revision)> on_plugins_changed;
};

enum class PluginDoc { plugins, tools };

// Reads both documents into a new store. Schema 0 becomes 1; each cached
// tool's class is raised (never lowered) to what its name and hints give,
// with its card rebuilt; the plugins document is normalised and checked, and
// one that fails the check is replaced by an empty one keeping its revision.
std::unique_ptr<PluginStore> load_plugin_files(const std::filesystem::path& folder);

// Whether the document is on disk as of its last counted change. The
// document is cloned under its lock and written outside it.
bool flush_plugin_store(PluginStore& store, PluginDoc which);

// The catalogue file's content: registry items always, curated items with a
// probe answer (except a refused client registration); others never.
std::vector<PluginCatalogItem> persistable_catalog_items(const std::vector<PluginCatalogItem>& items);

}  // namespace cvn::plugins
