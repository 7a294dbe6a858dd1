#pragma once
// The store fixture: a store in a temporary data folder over an in-memory
// keychain, with short save delays.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/os/keychain.hpp"
#include "store/json_store.hpp"
#include "support/eventually.hpp"
#include "support/json_literal.hpp"
#include "support/temp_dir.hpp"

namespace cvn::store::test {

inline StoreSettings quick_settings(std::shared_ptr<os::Keychain> keychain) {
  StoreSettings s;
  s.quiet_period = std::chrono::milliseconds(40);
  s.retry_delay = std::chrono::milliseconds(150);
  s.keychain = std::move(keychain);
  return s;
}

struct StoreFixture {
  cvn::test::TempDir dir;
  std::shared_ptr<os::MemoryKeychain> keychain = std::make_shared<os::MemoryKeychain>();
  StoreSettings settings;

  StoreFixture() {
    settings = quick_settings(keychain);
    settings.earlier_app_root = dir / "xdg";
  }
  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path file() const { return data() / std::string(kStoreFileName); }
  std::shared_ptr<JsonStore> open() const { return JsonStore::open(data(), settings); }
  boost::json::value file_json() const {
    auto v = cvn::json::parse(cvn::test::read_file(file()));
    return v ? *v : boost::json::value();
  }
};

// An open store whose "storage-changed" announcements are collected.
struct EventedStoreFixture : StoreFixture {
  std::shared_ptr<JsonStore> store = open();
  std::vector<StorageChanged> events;
  EventedStoreFixture() {
    store->set_storage_changed_hook([this](const StorageChanged& e) { events.push_back(e); });
  }
};

using cvn::test::eventually;
using cvn::test::J;
using cvn::test::O;

}  // namespace cvn::store::test
