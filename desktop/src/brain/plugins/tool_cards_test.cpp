#include "brain/plugins/tool_cards.hpp"

#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::plugins {
namespace {

boost::json::value parse(std::string_view text) { return *json::parse(text); }

TEST(ToolCards, SchemaTypeTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":["null","integer"]})", "int"},
      {R"({"type":"string","enum":["a","b","c","d","e"]})", "str"},
      {R"({"enum":["yes","no"]})", "yes|no"},
      {R"j({"enum":[1,"a|b(c)",null]})j", "1|a b c |null"},
      {R"({"type":"array","items":{"type":"number"}})", "[num]"},
      {R"({"type":"array"})", "[any]"},
      {R"({"type":"array","items":{"type":"array","items":{"type":"array","items":{"type":"array","items":{"type":"string"}}}}})",
       "[[[[any]]]]"},
      {R"({"anyOf":[{"type":"boolean"},{"type":"string"}]})", "bool"},
      {R"({"oneOf":[{"type":"object"}]})", "obj"},
      {R"({"properties":{}})", "obj"},
      {R"({"type":"null"})", "null"},
      {"{}", "any"},
      {R"("string")", "any"},
  };
  for (const auto& [schema, text] : cases) EXPECT_EQ(schema_type_text(parse(schema)), text) << schema;
}

TEST(ToolCards, ParametersAndFirstSentences) {
  const auto p = describe_param("a,b(c):d", parse(R"({"type":"integer"})"), true);
  EXPECT_EQ(p.name, "a_b_c__d");
  EXPECT_EQ(p.type_text, "int");
  EXPECT_EQ(describe_param(std::string(70, 'n'), parse("{}"), false).name, std::string(63, 'n') + "\u2026");
  EXPECT_EQ(first_sentence("Use it, e.g. daily. Then more.", 120), "Use it, e.g.");
  EXPECT_EQ(first_sentence("Version 3.5 is out! More", 120), "Version 3.5 is out!");
  EXPECT_EQ(first_sentence("Ends here.", 120), "Ends here.");
  EXPECT_EQ(first_sentence(std::string(130, 'w'), 120), std::string(119, 'w') + "\u2026");
  EXPECT_EQ(card_token_estimate(4), 2u);
  EXPECT_EQ(card_token_estimate(435), 145u);
  EXPECT_EQ(card_token_estimate(1000000), 65535u);
}

std::string schema_with(int optional_params, const std::vector<std::string>& required_names = {}) {
  boost::json::object props;
  for (int i = 0; i < optional_params; ++i) props[fmt::format("p{:02}", i)] = parse(R"({"type":"string"})");
  boost::json::array required;
  for (const auto& name : required_names) {
    props[name] = parse(R"({"type":"integer"})");
    required.push_back(boost::json::string(name));
  }
  return json::dump(boost::json::object{{"type", "object"}, {"properties", props}, {"required", required}});
}

TEST(ToolCards, TheFirstFormThatFitsIsTaken) {
  const std::string long_desc(200, 'd');
  {
    const auto card = build_tool_card("mcp__gh__find", "Finds issues. Fast.", parse(schema_with(1, {"q"})),
                                      ToolClass::read);
    EXPECT_EQ(card.card, "- mcp__gh__find(p00:str, q:int*) Finds issues. [reads]");
    EXPECT_EQ(card.tokens, (card.card.size() + 2) / 3);
  }
  {
    // Forty optional parameters: the first eight and the number left out.
    const auto card = build_tool_card("mcp__gh__search", long_desc, parse(schema_with(40)), ToolClass::write);
    std::string params;
    for (int i = 0; i < 8; ++i) params += fmt::format("p{:02}:str, ", i);
    EXPECT_EQ(card.card, "- mcp__gh__search(" + params + "\u2026+32) " + std::string(119, 'd') + "\u2026 [changes]");
  }
  {
    // Long parameter names: eight do not fit, the required one does.
    boost::json::object props;
    for (int i = 0; i < 10; ++i) props[fmt::format("{}{}", std::string(60, 'x'), i)] = parse("{}");
    props["id"] = parse(R"({"type":"string"})");
    const auto schema = boost::json::object{{"properties", props}, {"required", boost::json::array{"id"}}};
    const auto card = build_tool_card("mcp__gh__edit", "Edits.", schema, ToolClass::destructive);
    EXPECT_EQ(card.card, "- mcp__gh__edit(id:str*, \u2026+10) Edits. [deletes/sends]");
  }
  {
    const auto card = build_tool_card("mcp__gh__t", "x", parse("[1,2]"), ToolClass::read);
    EXPECT_EQ(card.card, "- mcp__gh__t() x [reads]");
    EXPECT_EQ(build_tool_card("mcp__gh__t", "", parse("null"), ToolClass::read).card, "- mcp__gh__t() [reads]");
  }
  {
    // Nothing fits but a cut name.
    const std::string name(500, 'n');
    const auto card = build_tool_card(name, long_desc, parse(schema_with(3)), ToolClass::read);
    EXPECT_EQ(card.card.size(), tool_card_limit);
    EXPECT_TRUE(card.card.ends_with("(\u2026+3) [reads]")) << card.card;
    EXPECT_EQ(card.tokens, 145u);
    const auto wide = build_tool_card(std::string(300, 'n') + std::string(100, 'e') + "\u00e9\u00e9\u00e9\u00e9", "",
                                      parse("{}"), ToolClass::read);
    EXPECT_LE(wide.card.size(), tool_card_limit);
    EXPECT_TRUE(wide.card.ends_with("() [reads]"));
  }
}

TEST(ToolCards, FingerprintsIgnoreKeyOrderAndSeeEveryChange) {
  const auto a = tool_schema_fingerprint("d", parse(R"({"b":1,"a":2})"));
  EXPECT_EQ(a, "90b4f0c350a3c234");
  EXPECT_EQ(tool_schema_fingerprint("d", parse(R"({"a":2,"b":1})")), a);
  EXPECT_NE(tool_schema_fingerprint("d2", parse(R"({"a":2,"b":1})")), a);
  EXPECT_NE(tool_schema_fingerprint("d", parse(R"({"a":2,"b":1.0})")), a);
  EXPECT_EQ(json::dump(canonical_json(parse(R"({"z":[{"y":1,"x":2}],"a":{"c":1,"B":2}})"))),
            R"({"a":{"B":2,"c":1},"z":[{"x":2,"y":1}]})");
}

}  // namespace
}  // namespace cvn::plugins
