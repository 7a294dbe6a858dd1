#include "platform/host/page_ipc.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace cvn::host::page_ipc {
namespace {

namespace json = boost::json;

TEST(PageIpc, OwnPagesAndTheirOtherAddressForms) {
  struct Case {
    const char* url;
    bool own;
    const char* engine;
  };
  const Case cases[] = {
      {"pw://localhost/app/sidepanel.html", true, "pw://localhost/app/sidepanel.html"},
      {"pw://localhost", true, "pw://localhost"},
      {"pw://localhost?x=1", true, "pw://localhost?x=1"},
      {"pw://localhostile/x", false, "pw://localhostile/x"},
      {"pw://other/x", false, "pw://other/x"},
      {"http://pw.localhost/newtab", false, "pw://localhost/newtab"},
      {"https://pw.localhost/app/x.html?a=b#c", false, "pw://localhost/app/x.html?a=b#c"},
      {"http://pw.localhost", false, "pw://localhost"},
      {"http://pw.localhost.evil.example/x", false, "http://pw.localhost.evil.example/x"},
      {"http://pw.localhost:8080/x", false, "http://pw.localhost:8080/x"},
      {"https://example.com/", false, "https://example.com/"},
      {"about:blank", false, "about:blank"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_page(c.url), c.own) << c.url;
    EXPECT_EQ(engine_address(c.url), c.engine) << c.url;
  }
}

TEST(PageIpc, ReadsRelayMessages) {
  auto inv = parse_relay_message(R"({"cmd":"tabs_create","url":"pw://localhost/app/x.html","args":"{\"a\":[1,2]}"})", "main");
  ASSERT_TRUE(inv.has_value()) << inv.error();
  EXPECT_EQ(inv->command, "tabs_create");
  EXPECT_EQ(inv->args, json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(inv->webview_label, "main");
  EXPECT_TRUE(inv->own_page);

  auto outside = parse_relay_message(R"({"cmd":"page_bridge","url":"https://example.com/","args":"null"})", "tab-3");
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(outside->own_page);
  EXPECT_TRUE(outside->args.is_null());

  std::string deep = std::string(200, '[') + std::string(200, ']');
  json::object too_deep{{"cmd", "x"}, {"url", "pw://localhost/"}, {"args", deep}};
  for (const std::string& bad : {std::string("not json"), std::string("[]"), std::string(R"({"cmd":1,"url":"","args":"{}"})"),
                                std::string(R"({"cmd":"x","url":"u"})"), std::string(R"({"cmd":"x","url":"u","args":"{"})"),
                                json::serialize(too_deep)}) {
    EXPECT_FALSE(parse_relay_message(bad, "main").has_value()) << bad;
  }
}

TEST(PageIpc, EventScriptCarriesNameAndPayloadAsJson) {
  const std::string script = event_script("tab-updated\"); alert(1); (\"", json::parse(R"({"a":"</script>"})"));
  EXPECT_NE(script.find(R"(__cvnRelayEmit("tab-updated\"); alert(1); (\"",{"a":"</script>"}))"), std::string::npos)
      << script;
}

}  // namespace
}  // namespace cvn::host::page_ipc
