#include "shell/tabs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/json.hpp"
#include "shell/history.hpp"
#include "shell/layout.hpp"
#include "shell/tabs_test_util.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;

const bj::object& obj(const bj::value& v) { return v.as_object(); }
std::uint64_t id_of(const bj::value& tab) { return obj(tab).at("id").to_number<std::uint64_t>(); }

TEST(Tabs, AddressesShownAndInternalTitles) {
  struct Case {
    const char* address;
    const char* display;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"pw://localhost/newtab", "about:blank", "New Tab"},
      {"https://pw.localhost/newtab/", "about:blank", "New Tab"},
      {"pw://localhost/error?url=https%3A%2F%2Fa.example%2F&code=-106", "https://a.example/", "Can't load page"},
      {"http://pw.localhost/crash?x=1&url=https://b/%FF", "https://b/\xef\xbf\xbd", "Tab crashed"},
      {"pw://localhost/newtab?url=x&e=/error", "about:blank", "New Tab"},
      {"pw://localhost/app/options.html", "about:blank", std::nullopt},
      {"https://example.com/error", "https://example.com/error", std::nullopt},
      {"about:blank", "about:blank", "about:blank"},
      {"https://pw.localhost.evil/newtab", "about:blank", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_url(c.address), c.display) << c.address;
    EXPECT_EQ(internal_page_title(c.address), c.title) << c.address;
  }
  Tab t;
  t.url = "pw://localhost/newtab";
  t.title = "ignored";
  t.favicon = "x.ico";
  t.id = 4;
  EXPECT_EQ(json::dump(tab_json(t, true)),
            R"({"id":4,"url":"pw://localhost/newtab","display":"about:blank","title":"New Tab","favicon":"",)"
            R"("loading":false,"canGoBack":false,"canGoForward":false,"active":true})");
}

// One scenario through the tab model with the program's own back and
// forward lists, events, the session and the placement of the active tab.
TEST(Tabs, StateMachine) {
  test::BrowserFixture f;
  auto& b = *f.browser;
  auto updates = b.tab_updates.subscribe();

  // Before the web views exist, addresses wait per slot.
  auto first = create_tab(b, std::string("example.com"), true);
  EXPECT_EQ(obj(first).at("url"), "https://example.com");
  EXPECT_EQ(obj(first).at("loading"), true);
  f.ready();
  EXPECT_EQ(f.view_url(0), "https://example.com");
  EXPECT_EQ(f.view_bounds(0), (host::Rect{380, 88, 900, 700}));

  auto events = f.tab_updates();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(obj(events[0]).at("changeInfo"), (bj::object{{"status", "loading"}, {"url", "https://example.com"}}));
  auto sent = updates.try_recv();
  ASSERT_TRUE(sent && sent->value);
  EXPECT_FALSE(sent->value->as_object().contains("seq"));  // the channel carries the plain payload
  EXPECT_EQ(read_store_array(*f.store, kHistoryKey).size(), 1u);

  // An own page: "loading" then "complete" at once, never loading.
  f.sink->take();
  auto second = create_tab(b, std::nullopt, false);
  const std::uint64_t id1 = id_of(first), id2 = id_of(second);
  events = f.tab_updates();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(obj(obj(events[1]).at("changeInfo")).at("status"), "complete");
  EXPECT_EQ(obj(get_tab(b, id2)).at("loading"), false);
  EXPECT_EQ(obj(get_tab(b, id2)).at("active"), false);
  EXPECT_EQ(f.view_bounds(1).x, kParked);

  // Back and forward are the program's own lists.
  navigate_tab(b, std::nullopt, "https://example.com/a");
  navigate_tab(b, id1, "https://example.com/a/");  // the same address with a slash
  navigate_tab(b, id1, "https://example.com/b");
  auto tab = get_tab(b, id1);
  EXPECT_EQ(obj(tab).at("canGoBack"), true);
  step_tab_history(b, id1, true);
  EXPECT_EQ(f.view_url(0), "https://example.com/a/");
  step_tab_history(b, std::nullopt, true);
  EXPECT_EQ(f.view_url(0), "https://example.com");
  step_tab_history(b, std::nullopt, true);  // nothing left: nothing happens
  EXPECT_EQ(f.view_url(0), "https://example.com");
  step_tab_history(b, id1, false);
  step_tab_history(b, id1, false);
  EXPECT_EQ(f.view_url(0), "https://example.com/b");
  EXPECT_EQ(obj(get_tab(b, id1)).at("canGoForward"), false);
  step_tab_history(b, id1, true);
  EXPECT_EQ(obj(get_tab(b, id1)).at("url"), "https://example.com/a/");
  EXPECT_EQ(obj(get_tab(b, id1)).at("canGoForward"), true);

  // Reports: title into the history, load state, a label that is no slot.
  f.sink->take();
  on_tab_navigation(b, 0, "https://example.com/c");
  EXPECT_EQ(obj(get_tab(b, id1)).at("canGoForward"), false);
  on_tab_report(b, "tab-0", bj::object{{"title", "Cee"}, {"favicon", "https://example.com/f.ico"}, {"loaded", true}});
  on_tab_report(b, "tab-0", bj::object{{"loaded", true}});  // already loaded: no second "complete"
  on_tab_report(b, "tab-x", bj::object{{"title", "Forged"}});
  on_tab_report(b, "tab-+1", bj::object{{"title", "Plus"}});
  events = f.tab_updates();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(obj(obj(events[1]).at("changeInfo")).at("status"), "complete");
  EXPECT_EQ(obj(obj(events[1]).at("tab")).at("title"), "Cee");
  EXPECT_EQ(obj(get_tab(b, id1)).at("favicon"), "https://example.com/f.ico");
  EXPECT_EQ(obj(get_tab(b, id2)).at("title"), "New Tab");  // own pages keep their own title
  auto history = read_store_array(*f.store, kHistoryKey);
  EXPECT_EQ(obj(history[0]).at("title"), "Cee");

  // Eight slots: a ninth tab with an address loads it in the active tab.
  for (int i = 0; i < 6; ++i) create_tab(b, fmt::format("https://t{}.example/", i), false);
  EXPECT_EQ(query_tabs(b, bj::object{{"active", false}}).size(), 8u);
  EXPECT_EQ(query_tabs(b, bj::value(nullptr)).size(), 8u);
  auto ninth = create_tab(b, std::string("https://ninth.example/"), true);
  EXPECT_EQ(id_of(ninth), id1);
  EXPECT_EQ(f.view_url(0), "https://ninth.example/");
  EXPECT_EQ(create_tab(b, std::nullopt, true), get_tab(b, id1));

  // Switching and closing: the last tab of the list takes over.
  switch_tab(b, id2);
  EXPECT_EQ(active_tab_label(b), std::optional<std::string>("tab-1"));
  EXPECT_EQ(f.view_bounds(1), (host::Rect{380, 88, 900, 700}));
  EXPECT_EQ(f.view_bounds(0).x, kParked);
  set_tab_bounds(b, {10, 20, -5, 0});
  EXPECT_EQ(f.view_bounds(1), (host::Rect{10, 20, 1, 1}));
  remove_tab(b, id1);  // not the active one
  EXPECT_EQ(f.view_url(0), "about:blank");
  EXPECT_EQ(active_tab_label(b), std::optional<std::string>("tab-1"));
  remove_tab(b, id2);
  auto active = query_tabs(b, bj::object{{"active", true}});
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(obj(active[0]).at("url"), "https://t5.example/");
  remove_tab(b, 999);  // not open: nothing changes
  EXPECT_EQ(query_tabs(b, {}).size(), 6u);

  // A freed slot is used again; ids are not.
  auto reused = create_tab(b, std::string("https://again.example/"), true);
  EXPECT_EQ(tab_slot(b, id_of(reused)), std::optional<std::size_t>(0));
  EXPECT_EQ(id_of(reused), 9u);  // 1 and 2 are gone for good

  // The session keeps web addresses only; error pages as what they stand for.
  navigate_tab(b, id_of(reused), "pw://localhost/error?url=https%3A%2F%2Ffailed.example%2F&code=-105");
  auto session = f.local(kSessionKey);
  auto saved = obj(session).at("tabs").as_array();
  EXPECT_EQ(saved.size(), 7u);
  EXPECT_EQ(saved.back(), "https://failed.example/");
  EXPECT_EQ(obj(session).at("activeIndex"), 6);
  auto state = f.sink->of("tabs-state");
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(state.back().label, "main");
  EXPECT_EQ(obj(state.back().payload).at("activeId"), id_of(reused));
}

// A slot's web view is made when a tab first occupies the slot, once, and
// kept for later tabs there; the slot model itself does not change.
TEST(Tabs, SlotViewsAreMadeWhenFirstUsed) {
  test::BrowserFixture f;
  auto& b = *f.browser;
  std::array<int, kTabCount> made{};
  auto tab_views = [&] {
    std::vector<std::string> out;
    for (const auto& label : f.host.webview_labels())
      if (label.starts_with("tab-")) out.push_back(label);
    std::sort(out.begin(), out.end());
    return out;
  };
  mark_tabs_ready(b, [&](std::size_t slot, const std::string& url) {
    ++made[slot];
    return f.make_view(slot, url);
  });
  EXPECT_TRUE(tab_views().empty());

  auto first = create_tab(b, std::nullopt, true);
  auto second = create_tab(b, std::string("https://two.example/"), false);
  EXPECT_EQ(tab_views(), (std::vector<std::string>{"tab-0", "tab-1"}));
  EXPECT_EQ(f.view_url(0), "pw://localhost/newtab");
  EXPECT_EQ(f.view_url(1), "https://two.example/");
  EXPECT_EQ(f.view_bounds(0), (host::Rect{380, 88, 900, 700}));  // the active one, on screen
  EXPECT_EQ(f.view_bounds(1).x, kParked);
  // The view's own navigation hook reports to the tab.
  EXPECT_EQ(obj(get_tab(b, id_of(second))).at("loading"), true);
  EXPECT_EQ(f.tab_updates().size(), 3u);

  // A closed tab leaves its view, blank, for the next tab in that slot.
  remove_tab(b, id_of(second));
  EXPECT_EQ(f.view_url(1), "about:blank");
  auto third = create_tab(b, std::string("https://three.example/"), true);
  EXPECT_EQ(tab_slot(b, id_of(third)), std::optional<std::size_t>(1));
  EXPECT_EQ(f.view_url(1), "https://three.example/");
  EXPECT_EQ(made[1], 1);

  // Eight slots, eight views at most; a ninth tab opens in the active one.
  for (int i = 0; i < 6; ++i) create_tab(b, fmt::format("https://t{}.example/", i), false);
  EXPECT_EQ(tab_views().size(), kTabCount);
  auto ninth = create_tab(b, std::string("https://ninth.example/"), true);
  EXPECT_EQ(id_of(ninth), id_of(third));
  EXPECT_EQ(f.view_url(1), "https://ninth.example/");
  EXPECT_EQ(made, (std::array<int, kTabCount>{1, 1, 1, 1, 1, 1, 1, 1}));
  (void)first;
}

TEST(Tabs, SlotViewThatCannotBeMade) {
  // The maker fails once: the tab stays, without a view, and its next
  // navigation tries again.
  test::BrowserFixture f;
  auto& b = *f.browser;
  int calls = 0;
  mark_tabs_ready(b, [&](std::size_t slot, const std::string& url) -> Status {
    if (++calls == 1) return fail("the window is gone");
    return f.make_view(slot, url);
  });
  auto tab = create_tab(b, std::string("https://one.example/"), true);
  EXPECT_EQ(f.view_url(0), "<none>");
  EXPECT_EQ(query_tabs(b, {}).size(), 1u);
  EXPECT_EQ(active_tab_label(b), std::optional<std::string>("tab-0"));
  reload_tab(b, id_of(tab));
  EXPECT_EQ(f.view_url(0), "https://one.example/");

  // A racing caller made the view first: the loser's failure is no failure.
  test::BrowserFixture g;
  mark_tabs_ready(*g.browser, [&](std::size_t slot, const std::string&) -> Status {
    (void)g.make_view(slot);
    return fail("The label \"tab-0\" is already in use.");
  });
  create_tab(*g.browser, std::string("https://raced.example/"), true);
  EXPECT_EQ(g.view_url(0), "https://raced.example/");

  // Without a maker (the views are someone else's) nothing is made.
  test::BrowserFixture h;
  mark_tabs_ready(*h.browser);
  create_tab(*h.browser, std::string("https://none.example/"), true);
  for (const auto& label : h.host.webview_labels()) EXPECT_FALSE(label.starts_with("tab-")) << label;
}

TEST(Tabs, SessionRestore) {
  struct Case {
    const char* session;
    std::size_t opened;
    std::string active_url;
  };
  const Case cases[] = {
      {R"({"tabs":["https://1/","https://2/","https://3/","https://4/","https://5/","https://6/","https://7/",)"
       R"("https://8/","https://9/","https://10/"],"activeIndex":1})",
       8, "https://2/"},
      {R"({"tabs":["https://1/",7,"https://2/","https://3/"],"activeIndex":20})", 3, "https://3/"},
      {R"({"tabs":["https://1/","https://2/"],"activeIndex":-1})", 2, "https://1/"},
      {R"({"tabs":[]})", 1, "pw://localhost/newtab"},
      {R"("junk")", 1, "pw://localhost/newtab"},
  };
  for (const auto& c : cases) {
    test::BrowserFixture f;
    f.ready();
    f.store->set_storage_value(kSessionKey, *json::parse(c.session));
    shell_ready(*f.browser);
    auto tabs = query_tabs(*f.browser, {});
    EXPECT_EQ(tabs.size(), c.opened) << c.session;
    auto active = query_tabs(*f.browser, bj::object{{"active", true}});
    ASSERT_EQ(active.size(), 1u) << c.session;
    EXPECT_EQ(std::string(obj(active[0]).at("url").as_string()), c.active_url) << c.session;
    // A second shell_ready only announces again.
    f.sink->take();
    shell_ready(*f.browser);
    EXPECT_EQ(query_tabs(*f.browser, {}).size(), c.opened);
    EXPECT_EQ(f.sink->of("tabs-state").size(), 1u);
  }

  // An unsaved active tab after saved ones restores as the saved one before it.
  test::BrowserFixture f;
  f.ready();
  create_tab(*f.browser, std::string("https://a/"), true);
  create_tab(*f.browser, std::string("https://b/"), false);
  create_tab(*f.browser, std::nullopt, true);
  EXPECT_EQ(f.local(kSessionKey), *json::parse(R"({"tabs":["https://a/","https://b/"],"activeIndex":1})"));
}

TEST(Tabs, ZoomAndViewport) {
  test::BrowserFixture f;
  f.ready();
  auto& b = *f.browser;
  auto one = create_tab(b, std::string("https://one/"), true);
  step_zoom(b, 1);
  step_zoom(b, 1);
  EXPECT_DOUBLE_EQ(f.host.webview("tab-0")->zoom, 1.44);
  create_tab(b, std::string("https://two/"), true);
  step_zoom(b, -1);  // the counter's next value, on the tab now active
  EXPECT_DOUBLE_EQ(f.host.webview("tab-1")->zoom, 1.2);
  EXPECT_DOUBLE_EQ(f.host.webview("tab-0")->zoom, 1.44);
  step_zoom(b, 0);
  EXPECT_DOUBLE_EQ(f.host.webview("tab-1")->zoom, 1.0);

  const auto rect = *json::parse(R"({"x":5,"y":6,"w":700,"h":500})");
  apply_shell_viewport(b, rect, *json::parse(R"({"x":1000,"y":88,"w":-3,"h":600})"), std::nullopt);
  EXPECT_EQ(f.view_bounds(1), (host::Rect{5, 6, 700, 500}));
  EXPECT_EQ(f.host.webview("sidebar")->bounds, (host::Rect{1000, 88, 0, 600}));
  apply_shell_viewport(b, rect, *json::parse(R"({"x":"1","y":0,"w":1,"h":1})"), std::nullopt);
  EXPECT_EQ(f.host.webview("sidebar")->bounds, (host::Rect{1000, 88, 0, 600}));

  (void)f.host.set_inner_size("main", {1200, 800});
  studio_panel_mode().store(static_cast<int>(StudioPanelMode::full));
  apply_shell_viewport(b, rect, rect, 48.0);
  EXPECT_EQ(f.host.webview("sidebar")->bounds, (host::Rect{0, 48, 1200, 752}));
  EXPECT_EQ(f.view_bounds(1), (host::Rect{kParked, kParked, 700, 500}));
  apply_shell_viewport(b, rect, rect, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(f.host.webview("sidebar")->bounds, (host::Rect{0, 0, 1200, 800}));
  studio_panel_mode().store(static_cast<int>(StudioPanelMode::fullscreen));
  apply_shell_viewport(b, rect, rect, 48.0);
  EXPECT_EQ(f.host.webview("sidebar")->bounds, (host::Rect{0, 0, 1200, 800}));
  studio_panel_mode().store(static_cast<int>(StudioPanelMode::docked));
  (void)one;
}

}  // namespace
}  // namespace cvn::shell
