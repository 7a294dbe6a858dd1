#pragma once
// How ready the program is to work, for the options pages: a score, a level
// and five checks (provider, model, safety, memory, plugins). Reads the
// store only; never fails.
#include <initializer_list>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/json_store.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {

// The trimmed string found by following the keys; empty when a key is
// missing, a step is not an object or the value is not a string.
std::string read_settings_text(const boost::json::value& value, std::initializer_list<std::string_view> keys);
// The object holds a non-empty trimmed string under the key.
bool has_text_field(const boost::json::object* object, std::string_view key);
// The coding assistant named by `models.cliagent` (automatic choice when
// empty) can be used.
bool is_cli_agent_ready(const boost::json::value& settings);

// The report, keys in order: score, level, title, summary, provider,
// safeDefaultsNeeded, checks, platform.
boost::json::object build_settings_health(const store::JsonStore& store);

void register_settings_health_commands(ui::CommandTable& table);

}  // namespace cvn::shell
