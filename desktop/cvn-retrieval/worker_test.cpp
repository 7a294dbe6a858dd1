// The real program as the embedding worker, with the stand-in runtime.
#include "cvn-retrieval/worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "platform/os/process.hpp"
#include "support/embed_standin.hpp"
#include "support/temp_dir.hpp"

namespace cvn::retrieval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WorkerRun {
  int code = -1;
  std::vector<std::string> lines;
  std::string out;
};

WorkerRun run_worker(const std::vector<std::string>& args, std::string_view input) {
  os::ProcessOptions o;
  o.argv = {test::standin_program().string(), "--cvn-embedding-worker"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.in = os::Stdio::pipe;
  o.err = os::Stdio::null;
  auto child = os::spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return {};
  auto out = child->communicate(input);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return {};
  WorkerRun r;
  r.code = out->status.code.value_or(-1);
  r.out = out->out;
  std::size_t at = 0;
  for (std::size_t lf; (lf = r.out.find('\n', at)) != std::string::npos; at = lf + 1)
    r.lines.push_back(r.out.substr(at, lf - at));
  return r;
}

WorkerRun run_standin(std::string_view input) {
  return run_worker({test::standin_runtime().string(), test::standin_model().string(), "2"}, input);
}

WorkerRequest request(std::uint64_t id, std::uint64_t dims, std::string text = "hello world",
                      TaskRole role = TaskRole::retrieval_query) {
  WorkerRequest r;
  r.request_id = id;
  r.input.parts.push_back(InputPart::text(std::move(text)));
  r.input.role = role;
  r.dimensions = dims;
  return r;
}

WorkerReply reply(const std::string& line) {
  auto r = read_reply_line(line);
  EXPECT_TRUE(r) << line;
  return r ? *r : WorkerReply{};
}

TEST(EmbeddingWorker, AnswersEachRequestWithAUnitVectorOfTheAskedSize) {
  std::string input;
  for (auto [id, dims] : {std::pair{7u, 768u}, {8u, 512u}, {9u, 256u}}) input += request_line(request(id, dims));
  auto consented = request(10, 128, "code", TaskRole::code_document);
  consented.text128_evaluated = true;
  input += request_line(consented);
  const WorkerRun r = run_standin(input);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 5u) << r.out;
  EXPECT_EQ(r.lines[0], R"({"ready":true,"sdkVersion":"0.18.0","capabilities":["text"]})");
  const std::pair<std::uint64_t, std::uint64_t> expect[] = {{7, 768}, {8, 512}, {9, 256}, {10, 128}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(r.lines[i + 1].substr(0, 60));
    const auto rep = reply(r.lines[i + 1]);
    EXPECT_EQ(rep.request_id, expect[i].first);
    ASSERT_TRUE(rep.vector);
    EXPECT_FALSE(rep.error);
    EXPECT_EQ(rep.vector->values.size(), expect[i].second);
    EXPECT_TRUE(validate_stored_vector(*rep.vector));
    EXPECT_EQ(rep.vector->space, *local_embedding_space(expect[i].second, rep.vector->role));
  }
  EXPECT_NE(r.lines[1].find(R"(,"error":null})"), std::string::npos);
  EXPECT_EQ(reply(r.lines[4]).vector->role, TaskRole::code_document);
}

TEST(EmbeddingWorker, RequestFailuresAreRepliesAndTheWorkerGoesOn) {
  auto two_parts = request(4, 768);
  two_parts.input.parts.push_back(InputPart::text("more"));
  auto image = request(5, 768);
  image.input.parts = {InputPart::image("img")};
  const std::string valid = request_line(request(9, 256));
  const std::string extra = valid.substr(0, valid.size() - 2) + R"(,"x":1})" + "\n";
  const std::string input = "{}\n" + extra + "{\"requestId\":1} {\"requestId\":2}\nnot json\n" +
                            request_line(request(2, 128)) + request_line(request(3, 300)) +
                            request_line(two_parts) + request_line(image) +
                            request_line(request(6, 768, "[[standin:nan]]")) + valid;
  const WorkerRun r = run_standin(input);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 11u) << r.out;
  const std::string invalid = R"({"requestId":0,"vector":null,"error":"Invalid embedding request."})";
  for (int i : {1, 2, 3, 4}) EXPECT_EQ(r.lines[i], invalid) << i;
  const std::pair<std::uint64_t, std::string_view> failures[] = {
      {2, kNeeds128Consent}, {3, kUnsupportedNativeSize}, {4, kTextOnly}, {5, kTextOnly}, {6, kMatryoshka}};
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    const auto rep = reply(r.lines[5 + i]);
    EXPECT_EQ(rep.request_id, failures[i].first);
    EXPECT_FALSE(rep.vector);
    EXPECT_EQ(rep.error.value_or(""), failures[i].second);
  }
  EXPECT_TRUE(reply(r.lines[10]).vector);
}

// A request padded with blanks to `total` bytes, its line feed included.
std::string padded_line(std::size_t total) {
  std::string line = request_line(request(1, 768));
  line.pop_back();
  line.append(total - 1 - line.size(), ' ');
  return line + "\n";
}

TEST(EmbeddingWorker, FrameLimitCountsTheLineFeed) {
  const std::string limit_line = R"({"requestId":0,"error":"Embedding request exceeds the worker frame limit."})";
  const WorkerRun served = run_standin(padded_line(131072) + request_line(request(2, 768)));
  EXPECT_EQ(served.code, 0);
  ASSERT_EQ(served.lines.size(), 3u);
  EXPECT_EQ(reply(served.lines[1]).request_id, 1u);
  EXPECT_EQ(reply(served.lines[2]).request_id, 2u);

  const WorkerRun over = run_standin(request_line(request(5, 768)) + padded_line(131073) + request_line(request(2, 768)));
  EXPECT_EQ(over.code, 1);
  ASSERT_EQ(over.lines.size(), 3u);
  EXPECT_EQ(reply(over.lines[1]).request_id, 5u);
  EXPECT_EQ(over.lines[2], limit_line);

  std::string unterminated = request_line(request(3, 768));
  unterminated.pop_back();
  const WorkerRun last = run_standin(unterminated);
  EXPECT_EQ(last.code, 1);
  ASSERT_EQ(last.lines.size(), 2u);
  EXPECT_EQ(last.lines[1], limit_line);

  const WorkerRun closed = run_standin("");
  EXPECT_EQ(closed.code, 0);
  EXPECT_EQ(closed.lines.size(), 1u);
}

void flip_byte(const fs::path& p, off_t at) {
  const int fd = ::open(p.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char c = 0;
  ASSERT_EQ(::pread(fd, &c, 1, at), 1);
  c ^= 0x01;
  ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
  ::close(fd);
}

TEST(EmbeddingWorker, AChangedFileIsNeverLoaded) {
  test::TempDir dir;
  const fs::path lib = dir / "liblitert-lm.so";
  const fs::path model = dir / "embeddinggemma-2-text-270m.litertlm";
  fs::copy_file(test::standin_runtime(), lib);
  fs::copy_file(test::standin_model(), model);
  const std::vector<std::string> args{lib.string(), model.string(), "2"};
  ASSERT_EQ(run_worker(args, "").code, 0);

  flip_byte(lib, 200);
  WorkerRun r = run_worker(args, request_line(request(1, 768)));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            R"({"ready":false,"error":"Integrity verification failed for liblitert-lm.so. Reinstall this component."})"
            "\n");
  flip_byte(lib, 200);
  flip_byte(model, 100'000'000);
  r = run_worker(args, "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            R"({"ready":false,"error":"Integrity verification failed for embeddinggemma-2-text-270m.litertlm. )"
            R"(Reinstall this component."})"
            "\n");

  r = run_worker({(dir / "absent.so").string(), model.string(), "2"}, "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, R"({"ready":false,"error":"No such file or directory"})" "\n");
}

TEST(EmbeddingWorker, WrongArgumentCountsExitWithTwoAndNoOutput) {
  for (const auto& args : {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b", "1", "2"}}) {
    const WorkerRun r = run_worker(args, "");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace cvn::retrieval
