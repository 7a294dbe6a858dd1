// upload_image: names, sources and the hand-over to the page, with the
// page's "set_file" line filled by the test to read the payload, real
// files in a temporary folder and the real system-action gate.
#include "brain/tools/upload_staging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "brain/tools/governed_test_util.hpp"
#include "brain/tools/system_actions.hpp"
#include "common/json.hpp"
#include "rt/time.hpp"
#include "support/temp_dir.hpp"

namespace cvn::tools::test {
namespace {

namespace bj = boost::json;

TEST(UploadNames, ExtensionsShorteningAndDisplayNames) {
  for (auto [type, ext] : {std::pair{"image/jpeg", "jpg"}, std::pair{"image/webp", "webp"}, std::pair{"image/gif", "gif"},
                           std::pair{"image/png", "png"}, std::pair{"image/bmp", "png"}, std::pair{"", "png"}})
    EXPECT_EQ(image_extension_of(type), ext) << type;

  const std::string long_pdf = std::string(296, 'n') + ".pdf";
  EXPECT_EQ(shorten_upload_name(long_pdf), std::string(251, 'n') + ".pdf");
  const std::string long_ext = std::string(280, 'n') + ".extensionistoolong";
  EXPECT_EQ(shorten_upload_name(long_ext), long_ext.substr(0, 255));
  const std::string spaced = std::string(280, 'n') + ".a b";
  EXPECT_EQ(shorten_upload_name(spaced), spaced.substr(0, 255));
  const std::string accented = std::string(300, 'a') + "é.png";  // counted in characters, not bytes
  EXPECT_EQ(shorten_upload_name(accented), std::string(251, 'a') + ".png");
  EXPECT_EQ(shorten_upload_name("cv.pdf"), "cv.pdf");

  EXPECT_EQ(upload_display_name("C:\\Users\\me\\cv.pdf", "fallback"), "cv.pdf");
  EXPECT_EQ(upload_display_name("/home/me/ photo.jpg ", "fallback"), "photo.jpg");
  EXPECT_EQ(upload_display_name("a\tb.txt", "fallback"), "fallback");
  EXPECT_EQ(upload_display_name(std::nullopt, "own.txt"), "own.txt");
  EXPECT_EQ(upload_display_name(std::string(200, 'x'), "f"), std::string(120, 'x'));

  struct Row {
    std::string args, kind;
  };
  for (const Row& row : {Row{R"({"source":"Screenshot"})", "last"}, Row{R"({"path":"/x"})", "path"},
                         Row{R"({"path":""})", "last"}, Row{R"({"source":"file","path":"/x"})", "file"},
                         Row{R"({"source":"screenshot"})", "screenshot"}, Row{R"({"path":5})", "last"}})
    EXPECT_EQ(upload_source_kind(J(row.args)), row.kind) << row.args;
}

TEST(UploadNames, TheNewestPictureOfTheChat) {
  const auto screenshot_newer = J(R"([
      {"role":"user","images":[{"data":"old"},{"mediaType":"image/png","data":"USER"}]},
      {"role":"assistant","content":"x"},
      {"role":"tool","results":[{"image":{"data":"SHOT"}},{"text":"no picture"}]},
      {"role":"user","images":[{"data":""}]}])");
  auto newest = latest_image_of(screenshot_newer.as_array());
  ASSERT_TRUE(newest);
  EXPECT_EQ(json::dump(newest->image), R"({"mediaType":"image/png","data":"SHOT"})");
  EXPECT_TRUE(newest->note.starts_with("The site got the newest image from your own tools")) << newest->note;

  auto person = latest_image_of(J(R"([{"role":"tool","results":[]},{"role":"user","images":[{"data":"USER"}]}])").as_array());
  ASSERT_TRUE(person);
  EXPECT_EQ(json::dump(person->image), R"({"mediaType":"image/jpeg","data":"USER"})");
  EXPECT_TRUE(person->note.starts_with("The site got the chat's re-encoded JPEG copy")) << person->note;
  EXPECT_FALSE(latest_image_of(J(R"([{"role":"user","images":[]}])").as_array()));
}

struct UploadTest : GovernedFixture {
  UploadTest() {
    settings(R"({"osAutomation":"auto"})");
    update_upload_hooks(*fx.brain, [this](UploadHooks& h) {
      h.set_file = [this](brain::Brain&, bj::object payload) -> boost::asio::awaitable<std::string> {
        std::lock_guard lock(mutex);
        payloads.push_back(payload);
        co_return "Attached \"" + std::string(payload.at("name").as_string()) + "\" to the file field.";
      };
    });
  }
  std::string upload(std::string_view args) {
    auto f = start(stage_upload_file(*fx.brain, J(args)));
    return ready(f) ? f.get() : "(no answer)";
  }
  std::vector<bj::object> sent() {
    std::lock_guard lock(mutex);
    return payloads;
  }
  std::mutex mutex;
  std::vector<bj::object> payloads;
};

TEST_F(UploadTest, AFileFromDiskPassesTheGateFirst) {
  cvn::test::TempDir dir;
  const auto photo = (dir / "photo.png").string();
  cvn::test::write_file(photo, "PNGDATA");

  EXPECT_EQ(upload(R"({"path":"   "})"), "No path given. Pass the file's absolute path in `path` (e.g. \"/home/me/photo.jpg\").");
  settings(R"({"osAutomation":"off"})");
  EXPECT_EQ(upload(R"({"path":")" + photo + R"("})"), brain::kSystemControlOff);
  EXPECT_TRUE(sent().empty());

  settings(R"({"osAutomation":"ask"})");
  auto f = start(stage_upload_file(*fx.brain, J(R"({"path":"  )" + photo + R"( ","index":7})")));
  const std::string id = card();
  ASSERT_FALSE(id.empty());
  const bj::value action = page("confirm")[0].at("action");
  EXPECT_EQ(action.at("name"), "upload_image");
  EXPECT_EQ(action.at("label"), bj::value("Upload file: " + photo));
  answer(id, true);
  ASSERT_TRUE(ready(f));
  EXPECT_EQ(f.get(), "Attached \"photo.png\" to the file field.");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(json::dump(sent()[0]), R"({"index":7,"data":"UE5HREFUQQ==","mediaType":"image/png","name":"photo.png"})");

  settings(R"({"osAutomation":"auto"})");
  EXPECT_EQ(upload(R"({"path":")" + dir.path().string() + R"("})"), dir.path().string() + " is a directory, not a file.");
  EXPECT_EQ(upload(R"({"path":")" + photo + R"(","filename":"renamed.png"})"), "Attached \"renamed.png\" to the file field.");
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(UploadTest, StagedFilesScreenshotsAndNothingToSend) {
  EXPECT_EQ(upload(R"({})"),
            "No file or image to upload yet. Choose a file from your device with + Add → Upload file to a site in "
            "Corvane, or paste a picture or add one with + Add → Attach image (the site then gets the chat's re-encoded "
            "JPEG copy) — or call upload_image with source \"screenshot\".");
  EXPECT_EQ(upload(R"({"source":"file"})"),
            "No file is staged. Choose a file with + Add → Upload file to a site in Corvane, then ask again.");
  EXPECT_EQ(upload(R"({"source":"screenshot"})"), "The browser's page pictures is not available in this build.");

  update_upload_hooks(*fx.brain, [](UploadHooks& h) {
    h.staged_upload = [](brain::Brain&) { return std::optional(bj::object{{"data", "V0VCUA=="}, {"mediaType", "image/webp"}}); };
    h.capture_page_screenshot = [](brain::Brain&) -> boost::asio::awaitable<Result<bj::object>> {
      co_return bj::object{{"data", "U0hPVA=="}, {"mediaType", "image/png"}};
    };
  });
  EXPECT_EQ(upload(R"({})"), "Attached \"image.webp\" to the file field.");
  EXPECT_EQ(upload(R"({"source":"file","filename":"mine.webp"})"), "Attached \"mine.webp\" to the file field.");
  EXPECT_EQ(upload(R"({"source":"screenshot"})"), "Attached \"image.png\" to the file field.");
  EXPECT_EQ(json::dump(sent().back()), R"({"index":null,"data":"U0hPVA==","mediaType":"image/png","name":"image.png"})");
}

boost::asio::awaitable<std::string> upload_in_errand(brain::Brain& brain, std::string args) {
  co_return co_await stage_upload_file(brain, J(args));
}

TEST_F(UploadTest, AnErrandSendsOnlyFilesOfItsFolder) {
  cvn::test::TempDir dir;
  const auto letter = (dir / "letter.pdf").string();
  cvn::test::write_file(letter, "PDF");
  const std::string run = [&] {
    auto r = agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::orrin, "errand"), "orrin:t:e1");
    return agent::register_agent_run(*fx.brain, std::move(r)).value();
  }();
  std::optional<ErrandUploadAnswer> next;
  update_upload_hooks(*fx.brain, [&](UploadHooks& h) {
    h.resolve_errand_upload = [&](brain::Brain&, std::string path) -> boost::asio::awaitable<std::optional<ErrandUploadAnswer>> {
      if (path == "slow") co_await rt::sleep(std::chrono::seconds(5));
      co_return next;
    };
  });
  fx.brain->state<UploadTimings>().errand_job = std::chrono::milliseconds(100);
  auto in_errand = [&](std::string args) {
    auto f = start_in_run(run, upload_in_errand(*fx.brain, std::move(args)));
    return ready(f) ? f.get() : "(no answer)";
  };
  settings(R"({"osAutomation":"ask"})");
  EXPECT_EQ(in_errand(R"({"source":"screenshot"})"), file_refusal_text(FileRefusal::upload_source));
  EXPECT_EQ(in_errand(R"({"path":"x"})"), "The step could not be run, so nothing was done.");
  EXPECT_EQ(in_errand(R"({"path":"slow"})"), file_refusal_text(FileRefusal::timeout));
  next = ErrandUploadAnswer{std::nullopt, std::nullopt, true};
  EXPECT_EQ(in_errand(R"({"path":"x"})"), kErrandGone);
  next = ErrandUploadAnswer{std::nullopt, FileRefusal::system, false};
  EXPECT_EQ(in_errand(R"({"path":"/etc/passwd"})"), file_refusal_text(FileRefusal::system));
  next = ErrandUploadAnswer{ErrandUploadFile{(dir / "gone.pdf").string(), "gone.pdf"}, std::nullopt, false};
  EXPECT_EQ(in_errand(R"({"path":"gone.pdf"})"), file_refusal_text(FileRefusal::failed));
  next = ErrandUploadAnswer{ErrandUploadFile{letter, "letter.pdf"}, std::nullopt, false};
  // No card in an errand: its folder is the limit.
  EXPECT_EQ(in_errand(R"({"path":"letter.pdf","filename":"C:\\fake\\cv.pdf"})"), "Attached \"cv.pdf\" to the file field.");
  EXPECT_TRUE(page("confirm").empty());
  EXPECT_EQ(json::dump(sent().back()), R"({"index":null,"data":"UERG","mediaType":"application/pdf","name":"cv.pdf"})");
}

}  // namespace
}  // namespace cvn::tools::test
