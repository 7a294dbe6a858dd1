#include "brain/retrieval/transcripts.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::retrieval {
namespace {

namespace bj = boost::json;

Result<std::vector<SourceRecord>> segments(std::string_view transcript) {
  return segment_transcript(personal_memory_space(), "0123456789abcdef", "mp4", json::parse(transcript).value());
}

TEST(TranscriptSegmentation, SegmentsBecomeTimedSources) {
  const struct {
    const char* name;
    const char* transcript;
    std::uint64_t start, end;
    const char* body;
    const char* title_end;
  } cases[] = {
      {"end cut to the span", R"({"spans":[{"from":1,"to":3,"segments":[["word",0.5,9]]}]})", 1500, 3000, "word",
       "1.5s"},
      {"object form in milliseconds", R"({"spans":[{"from":10,"to":20,"segments":[{"text":"hi","from":1500,"to":2750}]}]})",
       11500, 12750, "hi", "11.5s"},
      {"array form trimmed", R"({"spans":[{"from":2,"to":5,"segments":[["  word  ",0.25,1.5]]}]})", 2250, 3500, "word",
       "2.2s"},
      {"tokens when the text is blank",
       R"({"spans":[{"from":0,"to":5,"segments":[{"text":" ","tokens":[[" hal"],["ves"],[3],"x"],"from":0,"to":1000}]}]})",
       0, 1000, "halves", "0.0s"},
      {"negative zero start", R"({"spans":[{"from":-0.0,"to":1,"segments":[["a",0,1]]}]})", 0, 1000, "a", "0.0s"},
  };
  for (const auto& c : cases) {
    auto r = segments(c.transcript);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_EQ(r->size(), 1u) << c.name;
    const SourceRecord& s = r->front();
    EXPECT_EQ(s.kind, SourceKind::studio_transcript) << c.name;
    EXPECT_EQ(s.reference.start_ms, c.start) << c.name;
    EXPECT_EQ(s.reference.end_ms, c.end) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
    EXPECT_EQ(s.external_id, "0123456789abcdef:" + std::to_string(c.start) + ":" + std::to_string(c.end)) << c.name;
    EXPECT_TRUE(s.title.starts_with("Transcript · 0123456789abcdef · ")) << s.title;
    EXPECT_TRUE(s.title.ends_with(c.title_end)) << c.name << ": " << s.title;
    EXPECT_EQ(s.reference.uri, "/studio-asset/0123456789abcdef.mp4") << c.name;
  }
  auto kept = segments(R"({"spans":[{"from":2,"to":5,"segments":[["  word  ",0.25,1.5]]}]})");
  EXPECT_EQ(json::dump(kept->front().original),
            R"({"text":"  word  ","assetId":"0123456789abcdef","startMs":2250,"endMs":3500})");
}

TEST(TranscriptSegmentation, FailuresStopTheWholeTranscript) {
  const struct {
    const char* transcript;
    std::string answer;  // empty: no sources and no failure
  } cases[] = {
      {R"({})", ""},
      {R"({"spans":[]})", ""},
      {R"({"spans":{}})", ""},
      {R"({"spans":[{"from":0,"to":1,"segments":[["  ","x",null]]}]})", ""},
      {R"({"spans":[{"from":0,"to":1}]})", ""},
      {R"({"spans":[{"to":1}]})", std::string(kSpanStartInvalid)},
      {R"({"spans":[{"from":"0","to":1}]})", std::string(kSpanStartInvalid)},
      {R"({"spans":[{"from":-1,"to":1}]})", std::string(kSpanStartInvalid)},
      {R"({"spans":[{"from":1,"to":1}]})", std::string(kSpanEndInvalid)},
      {R"({"spans":[{"from":1}]})", std::string(kSpanEndInvalid)},
      {R"({"spans":[{"from":0,"to":1,"segments":[["a",1,0.5]]}]})", std::string(kSegmentTimingInvalid)},
      {R"({"spans":[{"from":0,"to":1,"segments":[["a",-0.5,0.5]]}]})", std::string(kSegmentTimingInvalid)},
      {R"({"spans":[{"from":0,"to":1,"segments":[["a",1,2]]}]})", std::string(kSegmentTimingInvalid)},
      {R"({"spans":[{"from":0,"to":1,"segments":[{"text":"a","from":0}]}]})", std::string(kSegmentTimingInvalid)},
      {R"({"spans":[{"from":0,"to":9,"segments":[["a",0,1]]},{"from":5,"to":2}]})", std::string(kSpanEndInvalid)},
  };
  for (const auto& c : cases) {
    auto r = segments(c.transcript);
    if (c.answer.empty()) {
      ASSERT_TRUE(r) << c.transcript << ": " << r.error();
      EXPECT_TRUE(r->empty()) << c.transcript;
    } else {
      ASSERT_FALSE(r) << c.transcript;
      EXPECT_EQ(r.error(), c.answer) << c.transcript;
    }
  }
}

TEST(TranscriptSpans, ChecksAgainstTheAssetDuration) {
  const struct {
    const char* transcript;
    std::string answer;
  } cases[] = {
      {R"({"spans":[]})", ""},
      {R"({"spans":[{"from":0,"to":10.1}]})", ""},
      {R"({"spans":[{"from":0,"to":10.11}]})", std::string(kOutsideAsset)},
      {R"({"spans":[{"from":3,"to":3}]})", std::string(kOutsideAsset)},
      {R"({"spans":[{"from":-1,"to":3}]})", std::string(kOutsideAsset)},
      {R"({"spans":[{"from":"1","to":3}]})", std::string(kRangeInvalid)},
      {R"({"spans":[{"from":1}]})", std::string(kRangeInvalid)},
      {R"({"spans":{}})", std::string(kNeedSpans)},
      {R"(null)", std::string(kNeedSpans)},
  };
  for (const auto& c : cases) {
    auto st = check_transcript_spans(json::parse(c.transcript).value(), 10.0);
    EXPECT_EQ(st ? std::string() : st.error(), c.answer) << c.transcript;
  }
  EXPECT_EQ(transcript_ranges(json::parse(R"({"spans":[{"from":1.5,"to":2},{"from":"x","to":3}]})").value()),
            (std::vector<TimeRange>{{1500, 2000}}));
}

}  // namespace
}  // namespace cvn::retrieval
