#include "store/json_store.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "platform/os/known_folders.hpp"
#include "store/store_secrets.hpp"

namespace cvn::store {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The store whose typed-update mutation is running on this thread.
thread_local const JsonStore* t_mutating = nullptr;

struct MutationGuard {
  explicit MutationGuard(const JsonStore* s) : prev(t_mutating) { t_mutating = s; }
  ~MutationGuard() { t_mutating = prev; }
  const JsonStore* prev;
};

std::string errno_text(int err) { return std::generic_category().message(err); }

std::uint64_t now_unix_nanos() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

json::object change_record(const json::value& v) {
  json::object r;
  r.emplace("newValue", v);
  return r;
}

// Stores the items that differ from the area's values (a new key at the end,
// an existing one in place) and gives the change map, which holds copies.
// Items handed over as an rvalue are moved into the area.
template <class Items>
json::object write_entries(json::object& entries, Items&& items) {
  json::object changes;
  for (auto& kv : items) {
    auto it = entries.find(kv.key());
    if (it != entries.end() && cvn::json::deep_equal(it->value(), kv.value())) continue;
    changes[kv.key()] = change_record(kv.value());
    if constexpr (std::is_const_v<std::remove_reference_t<Items>>) {
      if (it != entries.end())
        it->value() = kv.value();
      else
        entries.emplace(kv.key(), kv.value());
    } else {
      if (it != entries.end())
        it->value() = std::move(kv.value());
      else
        entries.emplace(kv.key(), std::move(kv.value()));
    }
  }
  return changes;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

StoreFileSeams& seams() {
  static StoreFileSeams s;
  return s;
}

void at_step(std::string_view step) {
  if (seams().at_step) seams().at_step(step);
}

int rename_file(const fs::path& from, const fs::path& to) {
  if (seams().rename) return seams().rename(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Writes the bytes to `path` (created or truncated, mode 0600) and flushes
// them to disk. Zero or an errno. `opened_step` names the seam step right after
// the truncation, when the file holds nothing.
int write_flushed(const fs::path& path, std::string_view bytes, std::string_view opened_step = {}) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  if (!opened_step.empty()) at_step(opened_step);
  int err = 0;
  if (::fchmod(fd, 0600) != 0) err = errno;
  if (err == 0) err = common::write_all_fd(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

void remove_stale_temp_files(const fs::path& folder, std::chrono::seconds max_age,
                             fs::file_time_type::clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  std::size_t removed = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.rfind("corvane-os-store.tmp.", 0) != 0) continue;
    std::error_code e2;
    if (!fs::is_regular_file(it->symlink_status(e2)) || e2) continue;
    const auto written = fs::last_write_time(it->path(), e2);
    if (e2 || written > now - max_age) continue;
    if (fs::remove(it->path(), e2) && !e2) ++removed;
  }
  if (removed > 0) log::write("store", "removed {} temp file(s) left by unfinished writes", removed);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

void migrate_earlier_app(const fs::path& store_path, fs::path root) {
  if (root.empty()) {
    auto xdg = os::data_folder("");
    if (!xdg) return;
    root = *xdg;
  }
  for (const char* folder : {"Corvane OS", "Pellway", "corvane-os-desktop"}) {
    for (std::string_view file : {kStoreFileName, kLegacyStoreFileName}) {
      const fs::path candidate = root / folder / file;
      if (!path_exists(candidate)) continue;
      std::error_code ec;
      fs::copy_file(candidate, store_path, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        log::write("store", "Electron store migration failed: {}", ec.message());
      } else {
        ::chmod(store_path.c_str(), 0600);
        log::write("store", "migrated Electron store from {}", candidate.string());
      }
      return;
    }
  }
}

void migrate_legacy_file(const fs::path& folder, const fs::path& store_path) {
  const fs::path legacy = folder / kLegacyStoreFileName;
  if (!path_exists(legacy)) return;
  std::error_code ec;
  fs::rename(legacy, store_path, ec);
  if (ec) {
    log::write("store", "legacy store migration failed: {}", ec.message());
  } else {
    // The earlier app's file may be readable by others; the store file is not.
    ::chmod(store_path.c_str(), 0600);
    log::write("store", "migrated legacy store file to {}", kStoreFileName);
  }
}

// Sets a store file that cannot be used out of the way; it is never
// overwritten. False when it could not be moved.
bool set_aside(const fs::path& path) {
  auto moved = common::move_aside(path);
  if (moved) return true;
  log::write("store", "could not set the store file aside, changes stay in memory for this run: {}",
             moved.error());
  return false;
}

// Moves the complete temporary `temp` (holding `bytes`) over `target`. Where
// the rename is refused (a store file that is a mount point, say) the bytes
// are copied over the target and flushed, and only then is the temporary
// deleted: until the copy is on disk the temporary is the one whole copy.
// Zero, or the rename's errno when the copy failed too (the temporary is then
// left for the caller).
int put_in_place(const fs::path& temp, const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int rename_err = rename_file(temp, target);
  if (rename_err == 0) {
    sync_folder(folder);
    return 0;
  }
  if (write_flushed(target, bytes, "copy-started") != 0) return rename_err;
  at_step("copied");
  ::unlink(temp.c_str());
  sync_folder(folder);
  return 0;
}

// The number of a `corvane-os-store.tmp.<n>` name; nothing for other names.
std::optional<std::uint64_t> temp_number(std::string_view name) {
  constexpr std::string_view prefix = "corvane-os-store.tmp.";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (name.empty() || name.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

bool parses_as_object(const std::string& bytes) {
  auto parsed = cvn::json::parse(bytes);
  return parsed && parsed->is_object();
}

// A copy in place cut short leaves a store file that does not parse beside
// the complete temporary it was copied from. The newest complete temporary is
// then the store's last written state and is put in place before the load
// would set the broken file aside.
void recover_unfinished_copy(const fs::path& folder, const fs::path& store_path) {
  if (!path_exists(store_path)) return;
  auto current = common::read_file(store_path);
  if (!current || cvn::json::parse(*current)) return;

  std::vector<std::pair<std::uint64_t, fs::path>> temps;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto n = temp_number(it->path().filename().string());
    std::error_code e2;
    if (n && fs::is_regular_file(it->symlink_status(e2)) && !e2) temps.emplace_back(*n, it->path());
  }
  std::sort(temps.begin(), temps.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [n, temp] : temps) {
    auto bytes = common::read_file(temp);
    if (!bytes || !parses_as_object(*bytes)) continue;
    if (int err = put_in_place(temp, store_path, *bytes); err != 0) {
      log::write("store", "read an unfinished write of {}, could not put it in place: {}", kStoreFileName,
                 errno_text(err));
      return;
    }
    log::write("store", "recovered {} from a write that did not finish", kStoreFileName);
    return;
  }
}

struct Loaded {
  json::object entries;
  bool plaintext_secrets = false;
  bool keep_path = true;
};

Loaded load_store_area(const fs::path& path, SecretVault& vault) {
  Loaded out;
  if (!path_exists(path)) return out;
  auto bytes = common::read_file(path);
  if (!bytes) {
    log::write("store", "read error, starting fresh: {}", bytes.error());
    out.keep_path = set_aside(path);
    return out;
  }
  auto parsed = cvn::json::parse(*bytes);
  if (!parsed) {
    log::write("store", "failed to load, starting fresh: {}", parsed.error());
    out.keep_path = set_aside(path);
    return out;
  }
  if (!parsed->is_object()) return out;  // replaced by the next write
  out.entries = std::move(parsed->get_object());
  out.plaintext_secrets = has_plaintext_secret(out.entries);
  restore_area_secrets(out.entries, vault);
  return out;
}

}  // namespace

void set_store_file_seams(StoreFileSeams s) { seams() = std::move(s); }

std::string write_private_file(const fs::path& path, std::string_view bytes) {
  const int err = write_flushed(path, bytes);
  return err == 0 ? std::string() : errno_text(err);
}

Area area_of(std::string_view name) { return name == "session" ? Area::session : Area::local; }

bool write_store_file(const fs::path& target, const json::object& object) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string bytes = cvn::json::dump(object);
  fs::path temp = target;
  temp.replace_extension("tmp." + std::to_string(now_unix_nanos()));
  if (int err = write_flushed(temp, bytes); err != 0) {
    ::unlink(temp.c_str());
    log::write("store", "write failed: {}", errno_text(err));
    return false;
  }
  const int rename_err = put_in_place(temp, target, bytes);
  if (rename_err == 0) return true;
  ::unlink(temp.c_str());
  log::write("store", "rename failed: {}", errno_text(rename_err));
  return false;
}

JsonStore::JsonStore(fs::path path, StoreSettings settings, std::shared_ptr<SecretVault> vault)
    : path_(std::move(path)), settings_(std::move(settings)), vault_(std::move(vault)) {}

std::shared_ptr<JsonStore> JsonStore::open(const fs::path& data_folder, StoreSettings settings) {
  (void)common::ensure_private_dir(data_folder);
  const fs::path store_path = data_folder / kStoreFileName;
  const auto started = fs::file_time_type::clock::now();
  // Before stale temporaries go: one of them may be the only whole copy.
  recover_unfinished_copy(data_folder, store_path);
  remove_stale_temp_files(data_folder, settings.stale_temp_age, started);
  if (!path_exists(store_path)) migrate_earlier_app(store_path, settings.earlier_app_root);
  if (!path_exists(store_path)) migrate_legacy_file(data_folder, store_path);

  if (!settings.keychain) settings.keychain = os::make_secret_service_keychain();
  auto vault = new_keyed_registry(settings.keychain);
  Loaded loaded = load_store_area(store_path, *vault);

  std::shared_ptr<JsonStore> store(
      new JsonStore(loaded.keep_path ? store_path : fs::path(), std::move(settings), std::move(vault)));
  store->local_.entries = std::move(loaded.entries);
  store->writer_ = std::thread([s = store.get()] { s->writer_loop(); });

  // Plain-text secrets go into the keychain before anyone reads the store.
  if (loaded.plaintext_secrets) store->persist_local();
  bool dropped;
  {
    std::lock_guard lock(store->local_.mutex);
    dropped = cvn::json::swap_erase(store->local_.entries, "modelsDev");
  }
  if (dropped) store->signal_writer();
  return store;
}

std::shared_ptr<JsonStore> settings_store_open_and_migrate(const fs::path& data_folder, StoreSettings settings) {
  return JsonStore::open(data_folder, std::move(settings));
}

JsonStore::~JsonStore() {
  {
    std::lock_guard lock(signal_mutex_);
    closing_ = true;
  }
  signal_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void JsonStore::check_not_in_mutation() const {
#ifndef NDEBUG
  if (t_mutating == this) {
    log::line("store", "a typed update's mutation called the store it runs under");
    std::abort();
  }
#endif
}

// ------------------------------------------------------------------ reads

json::object JsonStore::read_storage_area(std::string_view area_name, const json::value& keys) const {
  check_not_in_mutation();
  const AreaState& a = area(area_of(area_name));
  std::lock_guard lock(a.mutex);
  if (keys.is_null()) return a.entries;
  json::object out;
  if (keys.is_string()) {
    if (auto it = a.entries.find(keys.get_string()); it != a.entries.end()) out.emplace(it->key(), it->value());
  } else if (keys.is_array()) {
    for (const auto& k : keys.get_array()) {
      if (!k.is_string()) continue;
      if (auto it = a.entries.find(k.get_string()); it != a.entries.end()) out[it->key()] = it->value();
    }
  } else if (keys.is_object()) {
    for (const auto& kv : keys.get_object()) {
      auto it = a.entries.find(kv.key());
      out[kv.key()] = it != a.entries.end() ? it->value() : kv.value();
    }
  }
  return out;
}

std::optional<json::value> JsonStore::read_store_value(std::string_view key) const {
  check_not_in_mutation();
  std::lock_guard lock(local_.mutex);
  if (auto it = local_.entries.find(key); it != local_.entries.end()) return it->value();
  return std::nullopt;
}

// ----------------------------------------------------------------- writes

json::object JsonStore::write_entries_locked(Area a, const json::object& items) {
  return write_entries(area(a).entries, items);
}

json::object JsonStore::write_entries_locked(Area a, json::object&& items) {
  return write_entries(area(a).entries, std::move(items));
}

json::object JsonStore::set_storage_items(std::string_view area_name, const json::object& items) {
  check_not_in_mutation();
  const Area a = area_of(area_name);
  json::object changes;
  {
    std::lock_guard lock(area(a).mutex);
    changes = write_entries_locked(a, items);
  }
  if (a == Area::local && !changes.empty()) signal_writer();
  notify_store_subscribers(area_name, changes);
  return changes;
}

json::object JsonStore::set_storage_value(std::string_view key, const json::value& value) {
  check_not_in_mutation();
  json::object items;
  items.emplace(key, value);
  json::object changes;
  {
    std::lock_guard lock(local_.mutex);
    changes = write_entries_locked(Area::local, std::move(items));
  }
  if (!changes.empty()) signal_writer();
  return changes;
}

json::object JsonStore::remove_storage_keys(std::string_view area_name, std::span<const std::string> keys) {
  check_not_in_mutation();
  const Area a = area_of(area_name);
  json::object changes;
  {
    std::lock_guard lock(area(a).mutex);
    for (const auto& k : keys)
      if (cvn::json::swap_erase(area(a).entries, k)) changes[k] = json::object();
  }
  if (a == Area::local && !changes.empty()) signal_writer();
  notify_store_subscribers(area_name, changes);
  return changes;
}

json::object JsonStore::clear_storage_area(std::string_view area_name) {
  check_not_in_mutation();
  const Area a = area_of(area_name);
  json::object former;
  {
    std::lock_guard lock(area(a).mutex);
    former = std::exchange(area(a).entries, json::object());
  }
  json::object changes;
  for (const auto& kv : former) changes.emplace(kv.key(), json::object());
  if (a == Area::local && !changes.empty()) signal_writer();
  notify_store_subscribers(area_name, changes);
  return changes;
}

json::object JsonStore::update_local_raw(std::string_view key,
                                         const std::function<std::optional<json::value>(const json::value*)>& compute) {
  check_not_in_mutation();
  json::object changes;
  {
    std::lock_guard lock(local_.mutex);
    auto it = local_.entries.find(key);
    std::optional<json::value> next;
    {
      MutationGuard guard(this);
      next = compute(it != local_.entries.end() ? &it->value() : nullptr);
    }
    if (next) {
      json::object items;
      items.emplace(key, std::move(*next));
      changes = write_entries_locked(Area::local, std::move(items));
    }
  }
  if (!changes.empty()) signal_writer();
  return changes;
}

json::object JsonStore::update_local_keys_raw(std::span<const std::string> keys,
                                              const std::function<void(json::object&)>& mutate) {
  check_not_in_mutation();
  json::object changes;
  {
    std::lock_guard lock(local_.mutex);
    json::object working;
    std::vector<std::string> absent;
    for (const auto& k : keys) {
      auto it = local_.entries.find(k);
      if (it != local_.entries.end()) {
        working[k] = it->value();
      } else {
        working[k] = nullptr;
        absent.push_back(k);
      }
    }
    {
      MutationGuard guard(this);
      mutate(working);
    }
    for (const auto& k : absent)
      if (auto it = working.find(k); it != working.end() && it->value().is_null()) cvn::json::stable_erase(working, k);
    changes = write_entries_locked(Area::local, std::move(working));
  }
  if (!changes.empty()) signal_writer();
  return changes;
}

void JsonStore::read_local_raw(std::string_view key, const std::function<void(const json::value*)>& reader) const {
  check_not_in_mutation();
  std::lock_guard lock(local_.mutex);
  auto it = local_.entries.find(key);
  MutationGuard guard(this);
  reader(it != local_.entries.end() ? &it->value() : nullptr);
}

// ---------------------------------------------------------- announcements

rt::BroadcastReceiver<StoreChange> JsonStore::subscribe() const { return changes_.subscribe(); }

void JsonStore::notify_store_subscribers(std::string_view area_name, const json::object& changes) {
  if (changes.empty() || changes_.receiver_count() == 0) return;
  changes_.send(StoreChange{std::string(area_name), changes});
}

void JsonStore::set_storage_changed_hook(StorageChangedHook hook) {
  std::lock_guard lock(hook_mutex_);
  hook_ = std::move(hook);
}

void JsonStore::deliver_storage_changed(const StorageChanged& event) const {
  StorageChangedHook hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = hook_;
  }
  if (hook) hook(event);
}

// ------------------------------------------------------------- persisting

void JsonStore::signal_writer() {
  {
    std::lock_guard lock(signal_mutex_);
    ++pending_signals_;
  }
  signal_cv_.notify_all();
}

bool JsonStore::persist_local() {
  if (path_.empty()) return true;
  json::object snapshot;
  std::uint64_t gen;
  {
    std::lock_guard lock(local_.mutex);
    snapshot = local_.entries;
    gen = ++snapshot_gen_;
  }
  std::lock_guard persist(persist_mutex_);
  if (gen <= written_gen_) return true;  // a newer snapshot is on disk already
  // Keychain calls happen here, outside the area lock.
  vault_area_secrets(snapshot, *vault_, [this](const std::string& line) {
    if (!plaintext_logged_.exchange(true)) log::line("store", line);
  });
  if (!write_store_file(path_, snapshot)) return false;
  written_gen_ = gen;
  file_writes_.fetch_add(1);
  return true;
}

void JsonStore::flush_store_now() {
  check_not_in_mutation();
  // A failed flush leaves the retry to the writer thread.
  if (!persist_local()) signal_writer();
}

void JsonStore::writer_loop() {
  std::unique_lock lock(signal_mutex_);
  for (;;) {
    signal_cv_.wait(lock, [this] { return pending_signals_ > 0 || closing_; });
    if (pending_signals_ == 0) return;  // closing with nothing waiting
    for (;;) {
      // Quiet period: every further signal starts it again.
      while (!closing_) {
        pending_signals_ = 0;
        if (!signal_cv_.wait_for(lock, settings_.quiet_period, [this] { return pending_signals_ > 0 || closing_; }))
          break;
      }
      pending_signals_ = 0;
      lock.unlock();
      const bool written = persist_local();
      lock.lock();
      if (written) break;
      if (closing_) {
        log::line("store", "the last changes could not be written before exit");
        return;
      }
      signal_cv_.wait_for(lock, settings_.retry_delay, [this] { return closing_; });
    }
  }
}

}  // namespace cvn::store
