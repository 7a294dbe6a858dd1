#include "shell/worker_modes.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "mcp/studio_bridge_entry.hpp"

namespace cvn::shell {
namespace {

using Args = std::vector<std::string>;

TEST(Roles, AreChosenInOrder) {
  auto studio = [](const Args& a) -> std::optional<StudioBridgeArgs> {
    auto r = choose_role(a);
    if (auto* s = std::get_if<StudioBridgeArgs>(&r)) return *s;
    EXPECT_TRUE(std::holds_alternative<DesktopRole>(r));
    return std::nullopt;
  };
  auto s = studio({"corvane_os", "--studio-mcp", "65535", "k"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->port, 65535);
  EXPECT_EQ(s->key, "k");
  EXPECT_EQ(studio({"corvane_os", "x", "--studio-mcp", "+80", "key"})->port, 80);
  for (const Args& a : {Args{"c", "--studio-mcp", "65536", "k"}, Args{"c", "--studio-mcp", "-1", "k"},
                        Args{"c", "--studio-mcp", "80"}, Args{"c", "--studio-mcp", "80", ""},
                        Args{"c", "--studio-mcp"}, Args{"c", "--studio-mcp", "+", "k"}}) {
    EXPECT_FALSE(studio(a));
  }
  // Only the first switch counts.
  EXPECT_FALSE(studio({"c", "--studio-mcp", "x", "k", "--studio-mcp", "80", "k"}));

  // The studio switch wins over the others.
  EXPECT_TRUE(std::holds_alternative<StudioBridgeArgs>(
      choose_role({"c", "--cvn-embedding-worker", "--studio-mcp", "1", "k"})));

  auto e = choose_role({"c", "--cvn-embedding-worker", "lib.so", "model.bin", "x"});
  ASSERT_TRUE(std::holds_alternative<EmbeddingWorkerArgs>(e));
  EXPECT_EQ(std::get<EmbeddingWorkerArgs>(e).threads, 2);
  EXPECT_EQ(std::get<EmbeddingWorkerArgs>(e).model, "model.bin");
  EXPECT_EQ(std::get<EmbeddingWorkerArgs>(choose_role({"c", "--cvn-embedding-worker", "a", "b", "-3"})).threads, -3);
  EXPECT_TRUE(std::holds_alternative<EmbeddingArgsWrong>(choose_role({"c", "--cvn-embedding-worker", "a", "b"})));
  EXPECT_TRUE(
      std::holds_alternative<EmbeddingArgsWrong>(choose_role({"c", "--cvn-embedding-worker", "a", "b", "1", "2"})));
  EXPECT_TRUE(std::holds_alternative<DesktopRole>(choose_role({"c", "x", "--cvn-embedding-worker", "a", "b"})));
  EXPECT_TRUE(std::holds_alternative<DesktopRole>(choose_role({"c"})));
  EXPECT_TRUE(std::holds_alternative<DesktopRole>(choose_role({"c", "--autostart"})));
}

TEST(Roles, SpeechWorkerNeedsEveryFlag) {
  Args full{"c", "--threads", "8", "--cvn-speech-worker", "--runtime", "rt.so", "--model", "m", "--arch", "3"};
  auto r = choose_role(full);
  ASSERT_TRUE(std::holds_alternative<SpeechWorkerConfig>(r));
  const auto& c = std::get<SpeechWorkerConfig>(r);
  EXPECT_EQ(c.runtime, "rt.so");
  EXPECT_EQ(c.arch, 3u);
  EXPECT_EQ(c.threads, 2);  // limited to 1 or 2
  EXPECT_FALSE(c.affinity);
  Args with_mask = full;
  with_mask.insert(with_mask.end(), {"--affinity", "0xF0"});
  EXPECT_EQ(std::get<SpeechWorkerConfig>(choose_role(with_mask)).affinity, 240u);
  EXPECT_FALSE(parse_speech_worker_args({"c", "--cvn-speech-worker", "--runtime", "r", "--model", "m", "--arch", "3"}));
  EXPECT_FALSE(parse_speech_worker_args(
      {"c", "--cvn-speech-worker", "--runtime", "r", "--model", "m", "--arch", "x", "--threads", "1"}));
  EXPECT_FALSE(parse_speech_worker_args({"c", "--runtime", "r", "--model", "m", "--arch", "1", "--threads", "1"}));
}

TEST(Affinity, MaskTable) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> mask;
  };
  const Case cases[] = {{"0xF0", 240},
                        {"f0", 240},
                        {"0x0xF0", 240},
                        {"+ff", 255},
                        {"0x", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"0xg1", std::nullopt},
                        {"ffffffffffffffff", ~std::uint64_t{0}},
                        {"0001ffffffffffffffff", std::nullopt},
                        {"000ffffffffffffffff", ~std::uint64_t{0}},
                        {"-1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_affinity_mask(c.text), c.mask) << c.text;
  EXPECT_EQ(find_affinity_argument({"c", "--affinity", "0xF0"}), "0xF0");
  EXPECT_EQ(find_affinity_argument({"c", "--affinity"}), std::nullopt);
  EXPECT_EQ(find_affinity_argument({"c"}), std::nullopt);
}

TEST(Numbers, PortAndThreadCountTables) {
  EXPECT_EQ(parse_studio_port("0"), 0);
  EXPECT_EQ(parse_studio_port("+65535"), 65535);
  for (const char* bad : {"", "+", "-", "-1", "65536", "1 ", "0x10", "++1"}) EXPECT_FALSE(parse_studio_port(bad)) << bad;
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_i32("+7"), 7);
  for (const char* bad : {"", "-", "2147483648", "1.5", "99999999999999999999"}) EXPECT_FALSE(parse_i32(bad)) << bad;
}

TEST(Roles, StudioKeyComesFromTheEnvironmentWhenTheLineSaysDash) {
  const auto key_of = [](const Args& a) -> std::string {
    auto r = choose_role(a);
    auto* s = std::get_if<StudioBridgeArgs>(&r);
    return s ? s->key : "(desktop)";
  };
  ::unsetenv("CVN_STUDIO_MCP_KEY");
  EXPECT_EQ(key_of({"c", "--studio-mcp", "80", "-"}), "(desktop)");
  ::setenv("CVN_STUDIO_MCP_KEY", "", 1);
  EXPECT_EQ(key_of({"c", "--studio-mcp", "80", "-"}), "(desktop)");
  ::setenv("CVN_STUDIO_MCP_KEY", "secret.tag1", 1);
  EXPECT_EQ(key_of({"c", "--studio-mcp", "80", "-"}), "secret.tag1");
  EXPECT_EQ(key_of({"c", "--studio-mcp", "80"}), "secret.tag1");
  EXPECT_EQ(key_of({"c", "--studio-mcp", "80", "given"}), "given");
  ::unsetenv("CVN_STUDIO_MCP_KEY");

  // The entry the program registers passes the key the same way.
  const auto entry = mcp::studio_bridge_mcp_entry("/opt/corvane_os", 4711, "k1");
  EXPECT_EQ(json::dump(entry),
            R"({"command":"/opt/corvane_os","args":["--studio-mcp","4711","-"],"env":{"CVN_STUDIO_MCP_KEY":"k1"}})");
}

}  // namespace
}  // namespace cvn::shell
