#pragma once
// The program's key/value store of JSON values. Two areas: "local", kept in
// `corvane-os-store.json` in the data folder, and "session", memory only.
// Every read copies under the area's lock; every write changes the area under
// that lock, skips values equal to the stored ones and signals the writer
// thread, which puts the whole local area on disk after a quiet period.
// Secrets of the local area go to the OS keychain on the way to the file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/os/keychain.hpp"
#include "rt/channel.hpp"
#include "store/vault.hpp"

namespace cvn::store {

inline constexpr std::string_view kStoreFileName = "corvane-os-store.json";
inline constexpr std::string_view kLegacyStoreFileName = "pellway-store.json";
inline constexpr std::size_t kChangeChannelCapacity = 64;

// One change announcement: the area name exactly as the caller gave it, and
// the change map (key -> {"newValue": v} for a write, {} for a removal).
struct StoreChange {
  std::string area;
  boost::json::object changes;
};

// What the pages are told after a change (the event "storage-changed"); the
// shell connects this to its event bus, which adds the sequence number.
struct StorageChanged {
  std::string area;
  boost::json::object changes;
  // The area name was exactly "local" and `settings` changed: the theme and
  // the tray menu follow the settings.
  bool settings_changed = false;
};
using StorageChangedHook = std::function<void(const StorageChanged&)>;

struct StoreSettings {
  std::chrono::milliseconds quiet_period{120};
  std::chrono::milliseconds retry_delay{5000};
  std::chrono::seconds stale_temp_age{300};
  // Null: the Secret Service keychain of the session.
  std::shared_ptr<os::Keychain> keychain;
  // Where the earlier app's folders are looked for; empty: the XDG data folder.
  std::filesystem::path earlier_app_root;
};

enum class Area { local, session };
// "session" selects the session area; every other text the local area.
Area area_of(std::string_view name);

class JsonStore {
 public:
  // Opens the store of the data folder: stale temporary files, migrations,
  // load, writer thread. Never fails; problems are logged and the store
  // starts with what it could read.
  static std::shared_ptr<JsonStore> open(const std::filesystem::path& data_folder,
                                         StoreSettings settings = {});
  // Stops the writer thread after writing out changes still waiting.
  ~JsonStore();
  JsonStore(const JsonStore&) = delete;
  JsonStore& operator=(const JsonStore&) = delete;

  // ---- reads (copies, never references)
  // keys: null = all; a text; an array of texts; an object of defaults.
  boost::json::object read_storage_area(std::string_view area, const boost::json::value& keys) const;
  // One key of the local area; nothing when absent.
  std::optional<boost::json::value> read_store_value(std::string_view key) const;

  // ---- writes; each returns the change map
  // Announces on the change channel.
  boost::json::object set_storage_items(std::string_view area, const boost::json::object& items);
  // One local key; the change channel is not told.
  boost::json::object set_storage_value(std::string_view key, const boost::json::value& value);
  // Announces on the change channel.
  boost::json::object remove_storage_keys(std::string_view area, std::span<const std::string> keys);
  boost::json::object clear_storage_area(std::string_view area);

  // ---- locked steps for typed updates (store/typed_update.hpp builds on these)
  // Under the local lock: `compute` gets the stored value (null when absent)
  // and returns the new one, which is written unless equal; nothing returned
  // writes nothing.
  boost::json::object update_local_raw(
      std::string_view key,
      const std::function<std::optional<boost::json::value>(const boost::json::value* stored)>& compute);
  // Under the local lock: `mutate` gets an object of the listed keys (null for
  // absent ones); absent keys it leaves null are not created.
  boost::json::object update_local_keys_raw(std::span<const std::string> keys,
                                            const std::function<void(boost::json::object&)>& mutate);
  // Under the local lock: `reader` sees the stored value (null when absent).
  void read_local_raw(std::string_view key, const std::function<void(const boost::json::value* stored)>& reader) const;

  // ---- change announcements
  rt::BroadcastReceiver<StoreChange> subscribe() const;
  void notify_store_subscribers(std::string_view area, const boost::json::object& changes);
  void set_storage_changed_hook(StorageChangedHook hook);
  // Calls the hook (when set); outside every store lock.
  void deliver_storage_changed(const StorageChanged& event) const;

  // ---- persistence
  // Puts the local area on disk before returning.
  void flush_store_now();
  // Successful file writes so far (for tests and benchmarks).
  std::uint64_t file_write_count() const { return file_writes_.load(); }
  const std::filesystem::path& file_path() const { return path_; }
  // The vault of the local area; others create their own with new_keyed_registry.
  std::shared_ptr<SecretVault> vault() const { return vault_; }

  struct Impl;  // file and area helpers of json_store.cpp

 private:
  struct AreaState {
    mutable std::mutex mutex;
    boost::json::object entries;
  };

  JsonStore(std::filesystem::path path, StoreSettings settings, std::shared_ptr<SecretVault> vault);
  AreaState& area(Area a) { return a == Area::session ? session_ : local_; }
  const AreaState& area(Area a) const { return a == Area::session ? session_ : local_; }
  // The area's write step (lock held): equal values are skipped.
  boost::json::object write_entries_locked(Area a, const boost::json::object& items);
  boost::json::object write_entries_locked(Area a, boost::json::object&& items);
  void signal_writer();
  void writer_loop();
  // Copies the local area and vaults its secrets outside the lock, then writes
  // the file unless a newer snapshot is already on disk.
  bool persist_local();
  void check_not_in_mutation() const;

  std::filesystem::path path_;  // empty: the local area is not persisted
  StoreSettings settings_;
  std::shared_ptr<SecretVault> vault_;
  AreaState local_;
  AreaState session_;
  rt::Broadcast<StoreChange> changes_{kChangeChannelCapacity};

  mutable std::mutex hook_mutex_;
  StorageChangedHook hook_;

  // Writer signals: a count of pending signals and the end of the channel.
  std::mutex signal_mutex_;
  std::condition_variable signal_cv_;
  std::uint64_t pending_signals_ = 0;
  bool closing_ = false;
  std::thread writer_;

  std::uint64_t snapshot_gen_ = 0;  // under local_.mutex
  std::mutex persist_mutex_;        // one vault-and-write at a time
  std::uint64_t written_gen_ = 0;   // under persist_mutex_
  std::atomic<std::uint64_t> file_writes_{0};
  std::atomic<bool> plaintext_logged_{false};
};

// The shared store of the data folder (opened once by the application's set-up).
std::shared_ptr<JsonStore> settings_store_open_and_migrate(const std::filesystem::path& data_folder,
                                                           StoreSettings settings = {});

// Writes the object as the whole store file through a temporary file
// `<stem>.tmp.<ns>` beside it (mode 0600, flushed before the rename, the
// folder flushed after it). Whether the file now holds the object.
bool write_store_file(const std::filesystem::path& target, const boost::json::object& object);

// Seams of the store file's writes, for tests that refuse the rename or stop
// the process between the steps of a copy in place. Set before any store
// opens; empty members use the real operations.
struct StoreFileSeams {
  // Stands in for rename(2): zero, or the errno of a refusal.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Called at "copy-started" (the target truncated, nothing copied yet) and
  // "copied" (the copy flushed, the temporary not yet deleted).
  std::function<void(std::string_view step)> at_step;
};
void set_store_file_seams(StoreFileSeams seams);

// Writes the bytes as the file's whole content (created or truncated, mode
// 0600) and flushes them to disk. Empty on success, else the reason.
std::string write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace cvn::store
