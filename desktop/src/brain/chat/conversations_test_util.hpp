#pragma once
// Test helpers of the conversation tests: a brain over a temporary store
// whose page posts are recorded, and store shortcuts in JSON text.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/page_state.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat::test {

struct ConversationsFixture : ::testing::Test, brain::test::BrainFixture {
  // The page state on its own, without the modules that fill its slots.
  ConversationsFixture() { set_page_state_hooks(*brain, PageStateHooks{}); }

  std::mutex mutex;
  std::vector<boost::json::value> posted;
  PostToPage post = [this](boost::json::value m) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(m));
  };

  void put(std::string_view key, std::string_view json) {
    store::write_local_store_value(*store, key, boost::json::parse(json));
  }
  boost::json::value get(std::string_view key) { return store::read_local_store_value(*store, key); }
  std::vector<boost::json::value> take() {
    std::lock_guard lock(mutex);
    return std::exchange(posted, {});
  }
  // The `type` of each message posted since the last call.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& m : take()) out.emplace_back(m.as_object().at("type").as_string());
    return out;
  }
};

}  // namespace cvn::chat::test
