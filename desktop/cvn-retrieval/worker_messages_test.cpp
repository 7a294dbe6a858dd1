#include "cvn-retrieval/worker_messages.hpp"

#include <gtest/gtest.h>

namespace cvn::retrieval {
namespace {

TEST(WorkerMessages, RequestLineIsCompactInFieldOrder) {
  WorkerRequest r;
  r.request_id = 12;
  r.input.parts.push_back(InputPart::text("line one\nline two"));
  r.input.role = TaskRole::retrieval_query;
  r.dimensions = 256;
  r.text128_evaluated = true;
  EXPECT_EQ(request_line(r),
            R"({"requestId":12,"input":{"parts":[{"kind":"text","content":"line one\nline two","title":null}],)"
            R"("role":"retrieval_query"},"dimensions":256,"text128Evaluated":true})"
            "\n");
  auto back = read_request_line(request_line(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->input, r.input);
}

TEST(WorkerMessages, ReplyReaderSkipsOtherKeysAndTakesNullAsAbsent) {
  struct Case {
    const char* line;
    bool reads;
    std::uint64_t id;
    bool vector;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {R"({"requestId":3,"error":"x"})", true, 3, false, "x"},
      {R"({"requestId":3,"error":"x","other":[1]})" "\n", true, 3, false, "x"},
      {R"({"vector":null,"requestId":3})", true, 3, false, std::nullopt},
      {R"({"requestId":3,"error":"x"} {"requestId":4})", false, 0, false, std::nullopt},
      {R"({"error":"x"})", false, 0, false, std::nullopt},
      {R"({"requestId":3,"requestId":4})", false, 0, false, std::nullopt},
      {R"({"requestId":"3"})", false, 0, false, std::nullopt},
      {R"({"requestId":3,"vector":{"values":[]}})", false, 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_reply_line(c.line);
    ASSERT_EQ(r.has_value(), c.reads) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->request_id, c.id) << c.line;
    EXPECT_EQ(r->vector.has_value(), c.vector) << c.line;
    EXPECT_EQ(r->error, c.error) << c.line;
  }
  std::string deep(200, '[');
  EXPECT_FALSE(read_reply_line(R"({"requestId":1,"x":)" + deep));
}

}  // namespace
}  // namespace cvn::retrieval
