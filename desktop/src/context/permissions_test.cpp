#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include "context/command_names.hpp"
#include "context/facility_operations.hpp"

namespace cvn::context {
namespace {

TEST(OwnManifest, TwoPermissionsPerCommandInCommandOrder) {
  auto m = make_own_manifest();
  ASSERT_EQ(m.permissions.size(), 456u);
  EXPECT_EQ(m.permissions.begin()->first, "allow-agent-delete");
  EXPECT_EQ(m.permissions.rbegin()->first, "deny-transcribe-audio");
  EXPECT_FALSE(m.default_set);
  EXPECT_TRUE(m.permission_sets.empty());
  EXPECT_FALSE(m.global_scope_schema);

  // In byte order every allow permission comes first, each kind following
  // the order of the command names, and each names its own command only.
  auto it = m.permissions.begin();
  for (std::string_view kind : {"allow-", "deny-"}) {
    for (auto name : command_names) {
      ASSERT_NE(it, m.permissions.end());
      const auto& [id, p] = *it++;
      EXPECT_EQ(id, std::string(kind) + [&] {
        std::string h(name);
        std::replace(h.begin(), h.end(), '_', '-');
        return h;
      }());
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(command_of_identifier(id), std::string(name));
      const auto& named = kind == "allow-" ? p.allowed_commands : p.denied_commands;
      const auto& other = kind == "allow-" ? p.denied_commands : p.allowed_commands;
      EXPECT_EQ(named, std::vector<std::string>{std::string(name)});
      EXPECT_TRUE(other.empty());
      EXPECT_FALSE(p.description || p.allowed_scope || p.denied_scope || p.platforms || p.version) << id;
      EXPECT_GE(id.size(), 13u);
      EXPECT_LE(id.size(), 38u);
    }
  }
}

TEST(OwnManifest, LookUpIsExactByIdentifier) {
  auto m = make_own_manifest();
  EXPECT_EQ(m.find("allow-agent_delete"), nullptr);
  EXPECT_EQ(m.find("allow-agent"), nullptr);
  ASSERT_NE(m.find("allow-agent-delete"), nullptr);
  EXPECT_EQ(m.find("allow-agent-delete")->allowed_commands, std::vector<std::string>{"agent_delete"});

  const auto* stop = m.find("allow-ide-agent-run-stop-local");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->allowed_commands, std::vector<std::string>{"ide_agent_run_stop_local"});
  EXPECT_TRUE(stop->denied_commands.empty());
  const auto* deny = m.find("deny-tabs-get");
  ASSERT_NE(deny, nullptr);
  EXPECT_EQ(deny->denied_commands, std::vector<std::string>{"tabs_get"});
  EXPECT_TRUE(deny->allowed_commands.empty());

  EXPECT_EQ(m.find("allow-share-list")->allowed_commands, std::vector<std::string>{"share_list"});
  EXPECT_EQ(m.find("allow-share-list-drives")->allowed_commands, std::vector<std::string>{"share_list_drives"});
  EXPECT_NE(m.find("allow-tabs-send-message"), nullptr);

  EXPECT_EQ(allow_identifier("cli_agent_sign_in"), "allow-cli-agent-sign-in");
  EXPECT_EQ(deny_identifier("orrin_private_submit"), "deny-orrin-private-submit");
  EXPECT_EQ(command_of_identifier("grant-tabs-get"), std::nullopt);
}

TEST(ManifestTable, OwnManifestFirstThenSixteenCatalogues) {
  auto table = make_manifest_table();
  ASSERT_EQ(table.size(), 17u);
  EXPECT_EQ(table.begin()->first, own_manifest_key);
  for (const auto& [key, m] : table) {
    EXPECT_EQ(m.default_set.has_value(), key != own_manifest_key) << key;
    EXPECT_TRUE(m.permission_sets.empty()) << key;
  }
  // Every operation of a facility has its allow and deny permission.
  for (const auto& f : facilities()) {
    const auto& m = table.at(std::string(f.manifest_key));
    for (const auto& op : f.operations) {
      std::string h(op.name);
      std::replace(h.begin(), h.end(), '_', '-');
      ASSERT_NE(m.find("allow-" + h), nullptr) << f.name << ":" << op.name;
      EXPECT_NE(m.find("deny-" + h), nullptr) << f.name << ":" << op.name;
    }
  }
  EXPECT_EQ(table.at("core:window").default_set->permissions.size(), 28u);
  EXPECT_EQ(table.at("core:window").permissions.size(), 2u * 79u);
  EXPECT_EQ(table.at("http").default_set->permissions,
            (std::vector<std::string>{"allow-fetch", "allow-fetch-cancel", "allow-fetch-send",
                                      "allow-fetch-read-body", "allow-fetch-cancel-body"}));
  const auto* urls = table.at("opener").find(default_urls_permission);
  ASSERT_NE(urls, nullptr);
  ASSERT_TRUE(urls->allowed_scope);
  EXPECT_EQ(urls->allowed_scope->size(), 4u);
  EXPECT_TRUE(urls->allowed_commands.empty());
}

}  // namespace
}  // namespace cvn::context
