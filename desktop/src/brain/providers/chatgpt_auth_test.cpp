#include "brain/providers/chatgpt_auth.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "brain/providers/openai_stream_test_util.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"

namespace cvn::providers {
namespace {

using namespace std::chrono_literals;
using cvn::test::ScriptedReply;
namespace bj = boost::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

std::string base64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

// An unsigned token whose claims part carries these bytes.
std::string token_with(std::string_view claims) { return base64url(R"({"alg":"none"})") + "." + base64url(claims) + ".sig"; }

class ChatgptAuthTest : public ::testing::Test, protected test::HostedClientFixture {
 protected:
  rt::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow))};

  ChatgptAuthTest() { codex.auth.clock = &clock; }

  void store_record(const bj::value& record) { store::write_local_store_value(*bf.store, kChatgptAuthKey, record); }
  bj::value stored() { return store::read_local_store_value(*bf.store, kChatgptAuthKey); }
  Result<ChatgptAccess> access() { return run(get_chatgpt_access(brain(), codex.auth)); }
};

struct RenewCase {
  const char* name;
  std::string record;                  // stored before the call ("" = none)
  std::optional<ScriptedReply> reply;  // none: no request expected
  std::string result;                  // "access|account" or the failure text
  std::string after;                   // the stored record afterwards ("" = unchanged)
};

TEST_F(ChatgptAuthTest, FreshnessRenewalAndRefusals) {
  const auto at = [](std::int64_t delta) { return std::to_string(kNow + delta); };
  const std::string id_token = token_with(R"({"chatgpt_account_id":"acc-new"})");
  const std::vector<RenewCase> cases = {
      {"two minutes ahead is used as it is",
       R"({"access":"A1","refresh":"R1","expires":)" + at(120'000) + R"(,"accountID":"acc-1"})", std::nullopt,
       "A1|acc-1", ""},
      {"a valid access token without a refresh token is not signed in",
       R"({"access":"A1","expires":)" + at(600'000) + "}", std::nullopt, std::string(kChatgptNotSignedIn), ""},
      {"no record", "", std::nullopt, std::string(kChatgptNotSignedIn), ""},
      {"thirty seconds ahead is renewed; every other key is dropped",
       R"({"access":"A1","refresh":"R1","expires":)" + at(30'000) + R"(,"accountID":"acc-1","email":"x@y"})",
       ScriptedReply::json(200, R"({"access_token":"A2","refresh_token":"R2","expires_in":86400,"id_token":")" +
                                    id_token + R"("})"),
       "A2|acc-new", R"({"access":"A2","refresh":"R2","expires":)" + at(86'400'000) + R"(,"accountID":"acc-new"})"},
      {"exactly sixty seconds ahead is stale; a numeric text lifetime counts",
       R"({"access":"A1","refresh":"R1","expires":)" + at(60'000) + R"(,"accountID":"acc-1"})",
       ScriptedReply::json(200, R"({"access_token":"A2","refresh_token":"","expires_in":"1800"})"), "A2|acc-1",
       R"({"access":"A2","refresh":"R1","expires":)" + at(1'800'000) + R"(,"accountID":"acc-1"})"},
      {"no expiry: renewed; no lifetime, no refresh token, no id token keep the old values",
       R"({"refresh":"R1","accountID":"acc-1"})", ScriptedReply::json(200, R"({"access_token":"A2"})"), "A2|acc-1",
       R"({"access":"A2","refresh":"R1","expires":)" + at(3'600'000) + R"(,"accountID":"acc-1"})"},
      {"expiry 0 and lifetime 0; no account anywhere stores an empty one",
       R"({"access":"A1","refresh":"R1","expires":0})",
       ScriptedReply::json(200, R"({"access_token":"A2","expires_in":0,"id_token":"no-dots"})"), "A2|",
       R"({"access":"A2","refresh":"R1","expires":)" + at(3'600'000) + R"(,"accountID":""})"},
      {"refused: expired, record unchanged", R"({"access":"A1","refresh":"R1","expires":1})",
       ScriptedReply::json(401, R"({"error":"invalid_grant"})"), std::string(kChatgptSignInExpired), ""},
      {"a 200 that is not JSON", R"({"refresh":"R1"})", ScriptedReply::text(200, "<html>"),
       std::string(kChatgptSignInExpired), ""},
      {"a 200 without an access token", R"({"refresh":"R1"})",
       ScriptedReply::json(200, R"({"access_token":"","refresh_token":"R9"})"), std::string(kChatgptSignInExpired),
       ""},
      {"a server failure is temporary, not an expired sign-in", R"({"refresh":"R1"})",
       ScriptedReply::json(503, R"({"error":"busy"})"),
       "503 Service Unavailable — OpenAI sign-in had a temporary error. Try again shortly.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record.empty())
      store::remove_local_store_keys(*bf.store, std::vector<std::string>{std::string(kChatgptAuthKey)});
    else
      store_record(bj::parse(c.record));
    const std::string before = json::dump(stored());
    const auto requests = server.request_count();
    if (c.reply) server.enqueue(*c.reply);

    auto r = access();
    EXPECT_EQ(r ? r->access_token + "|" + r->account_id : r.error(), c.result);
    EXPECT_EQ(server.request_count(), requests + (c.reply ? 1 : 0));
    EXPECT_EQ(json::dump(stored()), c.after.empty() ? before : c.after);
  }
}

TEST_F(ChatgptAuthTest, RenewalRequestIsByteExactAndRepeatsAfterARefusal) {
  store_record(bj::parse(R"({"access":"A1","refresh":42,"expires":1,"accountID":"acc-1"})"));
  for (int i = 0; i < 2; ++i) {
    server.enqueue(ScriptedReply::json(400, "{}"));
    auto r = access();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kChatgptSignInExpired);
  }
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/oauth/token");
    EXPECT_EQ(req.body, R"({"grant_type":"refresh_token","refresh_token":42,"client_id":"app_Rk4tWq8ZuN1yBc6VjL3sPd0G"})");
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& [name, value] : req.headers) {
      if (net::iequals(name, "accept") || net::iequals(name, "content-type")) ours.emplace_back(name, value);
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"accept", "application/json"},
                                                                       {"content-type", "application/json"}}));
  }
}

TEST_F(ChatgptAuthTest, UnreachableEndpoint) {
  store_record(bj::parse(R"({"refresh":"R1"})"));
  codex.auth.sign_in_endpoint = "http://127.0.0.1:1";
  auto r = access();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not reach OpenAI sign-in (")) << r.error();
  EXPECT_TRUE(r.error().ends_with("). Check your connection.")) << r.error();
  EXPECT_EQ(json::dump(stored()), R"({"refresh":"R1"})");
}

// Runs `n` callers at once and gives their results in start order.
std::vector<Result<ChatgptAccess>> run_together(test::HostedClientFixture& f, int n) {
  std::vector<std::future<Result<ChatgptAccess>>> futures;
  for (int i = 0; i < n; ++i)
    futures.push_back(boost::asio::co_spawn(f.bf.runtime.executor(), get_chatgpt_access(f.brain(), f.codex.auth),
                                            boost::asio::use_future));
  std::vector<Result<ChatgptAccess>> out;
  for (auto& fu : futures) {
    if (fu.wait_for(10s) != std::future_status::ready) throw std::runtime_error("caller did not finish");
    out.push_back(fu.get());
  }
  return out;
}

TEST_F(ChatgptAuthTest, StaleCallersTogetherCauseOneRenewal) {
  store_record(bj::parse(R"({"access":"A1","refresh":"R1","expires":1,"accountID":"acc-1"})"));
  auto reply = ScriptedReply::json(200, R"({"access_token":"A2","refresh_token":"R2","expires_in":3600})");
  reply.stall_before_head = 200ms;
  server.enqueue(reply);
  server.enqueue(ScriptedReply::json(200, R"({"access_token":"A3"})"));

  const auto results = run_together(*this, 4);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->access_token, "A2");
    EXPECT_EQ(r->account_id, "acc-1");
  }
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ChatgptAuthTest, AHungRenewalReleasesTheLockAtItsTimeLimit) {
  store_record(bj::parse(R"({"access":"A1","refresh":"R1","expires":1})"));
  codex.auth.refresh_timeout = 300ms;
  auto hung = ScriptedReply::json(200, R"({"access_token":"never"})");
  hung.stall_before_head = 20s;
  server.enqueue(hung);
  server.enqueue(ScriptedReply::json(200, R"({"access_token":"A2"})"));

  const auto start = std::chrono::steady_clock::now();
  const auto results = run_together(*this, 2);
  const auto took = std::chrono::steady_clock::now() - start;

  // One caller met the hung endpoint and failed as a connection problem; the
  // other renewed once the lock came free.
  int failed = 0;
  int renewed = 0;
  for (const auto& r : results) {
    if (r) {
      EXPECT_EQ(r->access_token, "A2");
      ++renewed;
    } else {
      EXPECT_TRUE(r.error().starts_with("Could not reach OpenAI sign-in (")) << r.error();
      ++failed;
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(renewed, 1);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_LT(took, 5s);
}

TEST(ChatgptAccountIdTest, ClaimsTable) {
  struct Case {
    const char* name;
    std::string token;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"top-level wins over the namespace",
       token_with(R"({"chatgpt_account_id":"top","https://api.openai.com/auth":{"chatgpt_account_id":"ns"}})"), "top"},
      {"the namespace", token_with(R"({"https://api.openai.com/auth":{"chatgpt_account_id":"ns"},"organizations":[{"id":"o"}]})"),
       "ns"},
      {"the first organization", token_with(R"({"organizations":[{"id":"org-1"},{"id":"org-2"}]})"), "org-1"},
      {"empty organizations", token_with(R"({"organizations":[]})"), ""},
      {"a number as text", token_with(R"({"chatgpt_account_id":12})"), "12"},
      {"URL-safe letters and no padding", token_with(R"({"chatgpt_account_id":"~?~?~>~>"})"), "~?~?~>~>"},
      {"claims not an object", token_with(R"(["chatgpt_account_id"])"), ""},
      {"no dot", "abc", ""},
      {"empty claims part", "abc..sig", ""},
      {"not Base64", "abc.!!!!.sig", ""},
      {"not JSON", "abc." + base64url("hello") + ".sig", ""},
      {"not UTF-8", "abc." + base64url("{\"chatgpt_account_id\":\"\xff\"}") + ".sig", ""},
      {"two parts only", base64url("{}") + "." + base64url(R"({"chatgpt_account_id":"two"})"), "two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_chatgpt_account_id(c.token), c.expected);
  }
  const std::string url_safe = token_with(R"({"chatgpt_account_id":"~?~?~>~>"})");
  EXPECT_NE(url_safe.find_first_of("-_"), std::string::npos);
}

}  // namespace
}  // namespace cvn::providers
