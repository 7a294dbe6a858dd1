#pragma once
// A brain whose agent run drives a real Chromium on the test's own X
// display, with the pages a loopback server serves by path.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brain/browser/browser_test_util.hpp"
#include "brain/browser/navigation.hpp"
#include "brain/browser/tabs.hpp"
#include "brain/chrome/chrome_test_util.hpp"
#include "brain/chrome/page_targets.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/json.hpp"
#include "support/chromium.hpp"
#include "support/http_test_server.hpp"

namespace cvn::browser::test {

class ChromiumTools : public BrowserFixture {
 protected:
  // `fallback`: the page of every path without one of its own.
  explicit ChromiumTools(std::string fallback) : fallback_(std::move(fallback)) {}

  void SetUp() override {
    if (auto why = cvn::test::chromium_unavailable()) GTEST_SKIP() << *why;
    server_.set_responder([this](const cvn::test::RecordedRequest& r) {
      const std::string path = r.target.substr(0, r.target.find_first_of("?#"));
      std::lock_guard lock(pages_mutex_);
      const auto it = pages_.find(path);
      return cvn::test::ScriptedReply::text(200, it == pages_.end() ? fallback_ : it->second, "text/html");
    });
    browser_.emplace();
    ASSERT_EQ(browser_->error(), "");
    settings(R"({"agentBrowser":"chrome","chromePort":)" + std::to_string(browser_->port()) +
             R"(,"permission":{"read_page":{"127.0.0.1":"allow","localhost":"deny"},"get_current_url":"allow"}})");
    run_ = admit(agent::RunOrigin::command);
  }
  void TearDown() override {
    chrome::set_active_target(std::nullopt);
    set_navigation_settings({});
  }

  void page(std::string path, std::string html) {
    std::lock_guard lock(pages_mutex_);
    pages_[std::move(path)] = std::move(html);
  }
  template <class T>
  T tool(boost::asio::awaitable<T> task) {
    return chrome::test::run(agent::with_current_run(run_, std::move(task)));
  }
  // The expression's value in the active tab's page, as text.
  std::string page_expression(const std::string& expression) {
    auto tab = tool(get_active_tab(*brain));
    if (!tab) return "no active tab";
    const auto target = chrome::target_for_tab_id(*tab_number(*tab));
    return chrome::test::run([&]() -> boost::asio::awaitable<std::string> {
      auto connecting = chrome::chrome_connect(chrome::page_socket_address(browser_->port(), *target));
      auto conn = co_await std::move(connecting);
      if (!conn) co_return conn.error();
      auto evaluating = chrome::chrome_evaluate(*conn, expression, std::nullopt, false);
      auto v = co_await std::move(evaluating);
      co_return v ? (v->is_string() ? std::string(v->as_string()) : json::dump(*v)) : v.error();
    }());
  }
  std::string first_id() {
    auto tab = tool(get_active_tab(*brain));
    return tab ? std::to_string(*tab_number(*tab)) : "none";
  }

  cvn::test::ScriptedHttpServer server_;
  std::optional<cvn::test::Chromium> browser_;
  std::string run_;

 private:
  std::string fallback_;
  std::mutex pages_mutex_;
  std::map<std::string, std::string> pages_;
};

}  // namespace cvn::browser::test
