#include "common/record.hpp"

#include <limits>

#include "common/json.hpp"
#include "support/json_literal.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace rec {

enum class WaitKind { question, approval, card };
constexpr auto record_enum(WaitKind) {
  return cvn::enum_names<WaitKind>({{WaitKind::question, "question"},
                                    {WaitKind::approval, "approval"},
                                    {WaitKind::card, "card"}});
}

enum class Status2 { queued, running };
constexpr auto record_enum(Status2) {
  return cvn::enum_names<Status2>({{Status2::queued, "queued"}, {Status2::running, "running"}});
}

// Every field has a default; unknown keys are skipped.
struct Wait {
  WaitKind kind = WaitKind::approval;
  std::string card_id = "none";

  static constexpr auto record() {
    return cvn::record<Wait>("Wait", cvn::field("kind", &Wait::kind),
                             cvn::field("cardId", &Wait::card_id));
  }
};

// Two required fields; unknown keys refused.
struct Pick {
  std::string id;
  std::string agent_id;

  static constexpr auto record() {
    return cvn::record<Pick>("Pick", cvn::field("id", &Pick::id, cvn::required),
                             cvn::field("agentId", &Pick::agent_id, cvn::required))
        .refuse_unknown_keys();
  }
};

struct Single {
  std::optional<std::string> conv;
  static constexpr auto record() {
    return cvn::record<Single>("Single", cvn::field("conv", &Single::conv, cvn::required))
        .refuse_unknown_keys();
  }
};

// One field of every kind.
struct Kinds {
  std::string text = "t";
  bool flag = false;
  std::uint32_t small = 7;
  std::uint64_t big = 0;
  std::int64_t neg = -1;
  double ratio = 0.5;
  std::optional<std::string> note;
  std::vector<std::uint64_t> list;
  boost::json::value any;
  Status2 status = Status2::queued;
  Wait wait;
  std::map<std::string, bool> flags;

  static constexpr auto record() {
    return cvn::record<Kinds>("Kinds",  //
                              cvn::field("text", &Kinds::text),
                              cvn::field("flag", &Kinds::flag),
                              cvn::field("small", &Kinds::small),
                              cvn::field("big", &Kinds::big),
                              cvn::field("neg", &Kinds::neg),
                              cvn::field("ratio", &Kinds::ratio),
                              cvn::field("note", &Kinds::note),
                              cvn::field("list", &Kinds::list),
                              cvn::field("any", &Kinds::any),
                              cvn::field("status", &Kinds::status),
                              cvn::field("wait", &Kinds::wait),
                              cvn::field("flags", &Kinds::flags));
  }
};

// A mix of required and defaulted fields, and writer skip rules.
struct Mixed {
  std::string id;
  std::uint64_t at = 0;
  std::optional<std::string> label;  // required: none when the key is missing
  std::optional<std::string> hint = "h";
  std::vector<std::string> tags;
  std::vector<Wait> waits;

  static constexpr auto record() {
    return cvn::record<Mixed>("Mixed", cvn::field("id", &Mixed::id, cvn::required),
                              cvn::field("at", &Mixed::at),
                              cvn::field("label", &Mixed::label, cvn::required),
                              cvn::field("hint", &Mixed::hint, cvn::skip_if_none),
                              cvn::field("tags", &Mixed::tags, cvn::skip_if_empty),
                              cvn::field("waits", &Mixed::waits));
  }
};

// Defaults come from a named default instance, not from State{}.
struct State {
  std::uint32_t schema_version = 0;
  std::string owner;
  Wait wait;

  static State initial() {
    State s;
    s.schema_version = 1;
    s.owner = "me";
    s.wait.card_id = "from-state";
    return s;
  }
  static constexpr auto record() {
    return cvn::record<State>("State", cvn::field("schemaVersion", &State::schema_version),
                              cvn::field("owner", &State::owner),
                              cvn::field("wait", &State::wait))
        .defaults_from(&State::initial);
  }
};

struct Holder {
  std::vector<Pick> picks;
  static constexpr auto record() {
    return cvn::record<Holder>("Holder", cvn::field("picks", &Holder::picks));
  }
};

}  // namespace rec

namespace {

using cvn::test::J;

template <class T>
std::string error_of(std::string_view text) {
  auto r = cvn::read_record<T>(J(text));
  return r ? std::string("<read>") : r.error();
}

TEST(RecordRead, EmptyObjectAndEmptyArrayGiveEveryDefault) {
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto k = cvn::read_record<rec::Kinds>(J(text));
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->text, "t");
    EXPECT_EQ(k->small, 7u);
    EXPECT_EQ(k->neg, -1);
    EXPECT_EQ(k->ratio, 0.5);
    EXPECT_FALSE(k->note);
    EXPECT_TRUE(k->any.is_null());
    EXPECT_EQ(k->status, rec::Status2::queued);
    EXPECT_EQ(k->wait.kind, rec::WaitKind::approval);
    EXPECT_EQ(k->wait.card_id, "none");
  }
}

TEST(RecordRead, ObjectShapeReadsEveryKind) {
  auto k = cvn::read_record<rec::Kinds>(J(R"({
    "text": "hi", "flag": true, "small": 4294967295, "big": 18446744073709551615,
    "neg": -9223372036854775808, "ratio": 3, "note": "n", "list": [1, 2, 3],
    "any": {"x": [null, 1.5]}, "status": "running",
    "wait": ["question", "c1"], "flags": {"b": true, "a": false}})"));
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->text, "hi");
  EXPECT_TRUE(k->flag);
  EXPECT_EQ(k->small, 4294967295u);
  EXPECT_EQ(k->big, 18446744073709551615u);
  EXPECT_EQ(k->neg, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(k->ratio, 3.0);
  EXPECT_EQ(k->note, "n");
  EXPECT_EQ(k->list, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(k->any, J(R"({"x": [null, 1.5]})"));
  EXPECT_EQ(k->status, rec::Status2::running);
  EXPECT_EQ(k->wait.kind, rec::WaitKind::question);
  EXPECT_EQ(k->wait.card_id, "c1");
  EXPECT_EQ(k->flags, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
}

TEST(RecordRead, ArrayShapeReadsByPositionAndDefaultsTheRest) {
  auto w = cvn::read_record<rec::Wait>(J(R"(["question", "c1"])"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->kind, rec::WaitKind::question);
  EXPECT_EQ(w->card_id, "c1");

  auto k = cvn::read_record<rec::Kinds>(J(R"(["x", true, 3])"));
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->text, "x");
  EXPECT_TRUE(k->flag);
  EXPECT_EQ(k->small, 3u);
  EXPECT_EQ(k->big, 0u);
  EXPECT_EQ(k->ratio, 0.5);
}

TEST(RecordRead, UnknownKeysAreSkippedUnlessTheRecordRefusesThem) {
  // The skipped value is never examined, whatever its kind.
  auto w = cvn::read_record<rec::Wait>(J(R"({"extra": {"deep": [1, "x"]}, "cardId": "c"})"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->card_id, "c");

  auto p = cvn::read_record<rec::Pick>(J(R"({"id": "a", "agentId": "b"})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->agent_id, "b");
  EXPECT_EQ(error_of<rec::Pick>(R"({"id": "a", "agentId": "b", "more": 1})"),
            "unknown field `more`, expected `id` or `agentId`");
  EXPECT_EQ(error_of<rec::Single>(R"({"conv": null, "x": 1})"),
            "unknown field `x`, expected `conv`");
}

TEST(RecordRead, KeysMatchExactly) {
  auto w = cvn::read_record<rec::Wait>(J(R"({"CardId": "c", "cardid": "d"})"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->card_id, "none");
}

TEST(RecordRead, RequiredFieldsAndOptionalsDifferByShape) {
  // Object shape: a missing required optional reads as none even when the
  // default instance holds a value; a missing required field is an error.
  auto m = cvn::read_record<rec::Mixed>(J(R"({"id": "x"})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->label);
  EXPECT_EQ(m->hint, "h");
  EXPECT_EQ(error_of<rec::Mixed>(R"({"label": null})"), "missing field `id`");
  // Missing fields are reported after every entry was read, first in order.
  EXPECT_EQ(error_of<rec::Pick>(R"({})"), "missing field `id`");
  EXPECT_EQ(error_of<rec::Pick>(R"({"id": "a"})"), "missing field `agentId`");

  // Array shape: the optional element is required; null gives none. The
  // length named is the position of the first required element missing.
  EXPECT_EQ(error_of<rec::Mixed>(R"(["x"])"),
            "invalid length 2, expected struct Mixed with 6 elements");
  EXPECT_EQ(error_of<rec::Mixed>(R"(["x", 5])"),
            "invalid length 2, expected struct Mixed with 6 elements");
  auto a = cvn::read_record<rec::Mixed>(J(R"(["x", 5, null])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->at, 5u);
  EXPECT_FALSE(a->label);
  EXPECT_EQ(a->hint, "h");
}

TEST(RecordRead, LengthErrors) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    std::string error;
  };
  const Case cases[] = {
      {"[]", error_of<rec::Pick>, "invalid length 0, expected struct Pick with 2 elements"},
      {R"(["a"])", error_of<rec::Pick>, "invalid length 1, expected struct Pick with 2 elements"},
      {"[]", error_of<rec::Single>, "invalid length 0, expected struct Single with 1 element"},
      {R"(["question", "c1", "x"])", error_of<rec::Wait>,
       "invalid length 3, expected fewer elements in array"},
      {R"(["a", "b", null])", error_of<rec::Pick>,
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(RecordRead, ValueRulesByKind) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"big", "3", nullptr},
      {"big", "3.0", "invalid type: floating point `3.0`, expected u64"},
      {"big", "1e2", "invalid type: floating point `100.0`, expected u64"},
      {"big", "-1", "invalid value: integer `-1`, expected u64"},
      {"big", R"("3")", R"(invalid type: string "3", expected u64)"},
      {"big", "null", "invalid type: null, expected u64"},
      {"small", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"neg", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"neg", "-0.5", "invalid type: floating point `-0.5`, expected i64"},
      {"ratio", "-7", nullptr},
      {"ratio", "true", "invalid type: boolean `true`, expected f64"},
      {"text", "null", "invalid type: null, expected a string"},
      {"text", "1", "invalid type: integer `1`, expected a string"},
      {"flag", "1", "invalid type: integer `1`, expected a boolean"},
      {"note", "null", nullptr},
      {"note", "[]", "invalid type: sequence, expected a string"},
      {"list", "{}", "invalid type: map, expected a sequence"},
      {"list", R"([1, "2"])", R"(invalid type: string "2", expected u64)"},
      {"any", "null", nullptr},
      {"flags", "[]", "invalid type: sequence, expected a map"},
      {"flags", R"({"a": 0})", "invalid type: integer `0`, expected a boolean"},
      {"status", R"({"queued": null})", nullptr},
      {"status", R"("Queued")", "unknown variant `Queued`, expected `queued` or `running`"},
      {"status", R"({"Queued": null})", "unknown variant `Queued`, expected `queued` or `running`"},
      {"status", R"({"queued": 1})", "invalid type: integer `1`, expected unit"},
      {"status", R"({})", "invalid value: map, expected map with a single key"},
      {"status", R"({"queued": null, "running": null})",
       "invalid value: map, expected map with a single key"},
      {"status", "3", "invalid type: integer `3`, expected string or map"},
      {"wait", R"("question")", R"(invalid type: string "question", expected struct Wait)"},
      // An error inside a nested record fails the outer record with it.
      {"wait", R"({"kind": "Question"})",
       "unknown variant `Question`, expected one of `question`, `approval`, `card`"},
      {"wait", R"([1])", "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    const std::string text = fmt::format(R"({{"{}": {}}})", c.key, c.value);
    auto r = cvn::read_record<rec::Kinds>(J(text));
    if (c.error == nullptr)
      EXPECT_TRUE(r) << text << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("<read>") : r.error(), c.error) << text;
  }
}

TEST(RecordRead, ErrorTextsShowTheValueReceived) {
  EXPECT_EQ(error_of<rec::Kinds>(R"({"big": "a\"b\\c\nd\u0001"})"),
            R"(invalid type: string "a\"b\\c\nd\u{1}", expected u64)");
  EXPECT_EQ(error_of<rec::Kinds>(R"({"big": 1e300})"),
            "invalid type: floating point `1e300`, expected u64");
  EXPECT_EQ(error_of<rec::Kinds>(R"({"big": 1.5e-7})"),
            "invalid type: floating point `1.5e-7`, expected u64");
}

TEST(RecordRead, ARecordGivenAsAnotherKindNamesTheStruct) {
  for (const char* text : {R"("x")", "null", "1", "true"}) {
    auto r = cvn::read_record<rec::Pick>(J(text));
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("invalid type: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(", expected struct Pick")) << r.error();
  }
  EXPECT_EQ(error_of<rec::Pick>(R"("x")"), R"(invalid type: string "x", expected struct Pick)");
}

TEST(RecordRead, AFailingElementFailsTheWholeList) {
  EXPECT_EQ(error_of<rec::Holder>(R"({"picks": [{"id": "a", "agentId": "b"}, {"id": "c"}]})"),
            "missing field `agentId`");
  EXPECT_EQ(error_of<rec::Holder>(R"({"picks": [["a", "b"], {"id": "c", "agentId": "d", "z": 0}]})"),
            "unknown field `z`, expected `id` or `agentId`");
  auto h = cvn::read_record<rec::Holder>(J(R"({"picks": [["a", "b"], {"agentId": "d", "id": "c"}]})"));
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->picks.size(), 2u);
  EXPECT_EQ(h->picks[1].id, "c");
}

TEST(RecordRead, DefaultsFromANamedInstance) {
  for (const char* text : {"{}", "[]"}) {
    auto s = cvn::read_record<rec::State>(J(text));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->schema_version, 1u);
    EXPECT_EQ(s->owner, "me");
    EXPECT_EQ(s->wait.card_id, "from-state");
  }
  // A nested record that is present is read by its own rule: its missing
  // fields take its own defaults, not those of the holder's instance.
  auto s = cvn::read_record<rec::State>(J(R"({"owner": "you", "wait": {}})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->schema_version, 1u);
  EXPECT_EQ(s->owner, "you");
  EXPECT_EQ(s->wait.card_id, "none");
}

TEST(RecordReadText, ParsesThenReads) {
  auto w = cvn::read_record_text<rec::Wait>(R"({"kind": "card"})");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->kind, rec::WaitKind::card);
  EXPECT_FALSE(cvn::read_record_text<rec::Wait>(R"({"kind": )"));
  EXPECT_EQ(cvn::read_record_text<rec::Pick>(R"({"id": "a", "agentId": 3})").error(),
            "invalid type: integer `3`, expected a string");
}

TEST(RecordReadText, ARepeatedKeyIsRefused) {
  for (const char* text : {R"({"cardId": "a", "cardId": "a"})",
                           R"({"wait": {"cardId": "a"}, "x": {"cardId": "b", "cardId": "c"}})"}) {
    auto r = cvn::read_record_text<rec::State>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "duplicate field `cardId`");
  }
}

TEST(RecordWrite, KeysInDeclarationOrderAndSkipRules) {
  auto m = cvn::read_record<rec::Mixed>(
      J(R"({"waits": [["card"]], "tags": [], "hint": null, "label": null, "at": 2, "id": "x"})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(cvn::json::dump(cvn::write_record(*m)),
            R"({"id":"x","at":2,"label":null,"waits":[{"kind":"card","cardId":"none"}]})");

  m->hint = "y";
  m->tags = {"a"};
  EXPECT_EQ(cvn::json::dump(cvn::write_record(*m)),
            R"({"id":"x","at":2,"label":null,"hint":"y","tags":["a"],)"
            R"("waits":[{"kind":"card","cardId":"none"}]})");
}

TEST(RecordWrite, RoundTripKeepsEveryValue) {
  rec::Kinds k;
  k.text = "é\n\"";
  k.flag = true;
  k.small = 4294967295u;
  k.big = 18446744073709551615u;
  k.neg = std::numeric_limits<std::int64_t>::min();
  k.ratio = 2.0;
  k.note = "n";
  k.list = {0, 1};
  k.any = J(R"([{"a": null}])");
  k.status = rec::Status2::running;
  k.wait = {rec::WaitKind::card, "c"};
  k.flags = {{"z", true}, {"a", false}};

  const auto v = cvn::write_record(k);
  EXPECT_EQ(cvn::json::dump(v),
            R"({"text":"é\n\"","flag":true,"small":4294967295,"big":18446744073709551615,)"
            R"("neg":-9223372036854775808,"ratio":2.0,"note":"n","list":[0,1],)"
            R"("any":[{"a":null}],"status":"running","wait":{"kind":"card","cardId":"c"},)"
            R"("flags":{"a":false,"z":true}})");
  auto back = cvn::read_record_text<rec::Kinds>(cvn::json::dump(v));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(cvn::write_record(*back), v);
  EXPECT_EQ(back->ratio, 2.0);
  EXPECT_EQ(back->big, k.big);
}

TEST(RecordEnum, NamesBothWays) {
  EXPECT_EQ(cvn::to_string(rec::WaitKind::approval), "approval");
  EXPECT_EQ(cvn::from_string<rec::WaitKind>("card"), rec::WaitKind::card);
  EXPECT_EQ(cvn::from_string<rec::WaitKind>("Card"), std::nullopt);
  EXPECT_EQ(cvn::to_string(static_cast<rec::WaitKind>(42)), "");
  static_assert(cvn::to_string(rec::Status2::queued) == "queued");
}

}  // namespace
