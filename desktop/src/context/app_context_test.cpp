#include "context/app_context.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include "context/builder_thread.hpp"

namespace cvn::context {
namespace {

IconSource icon_of_size_source(std::pair<int, int> metrics, std::pair<std::uint32_t, std::uint32_t>* asked) {
  return IconSource{[=] { return metrics; },
                    [=](std::uint32_t w, std::uint32_t h) -> Result<RgbaImage> {
                      *asked = {w, h};
                      return RgbaImage{std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0xff), w, h};
                    }};
}

std::unique_ptr<AppContext> build(ContextInputs inputs = {}) {
  testing::internal::CaptureStderr();
  auto ctx = generate_app_context(std::move(inputs));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ctx) << ctx.error();
  return ctx ? std::move(*ctx) : nullptr;
}

TEST(AppContext, IdentityVersionAndPackage) {
  auto ctx = build();
  ASSERT_TRUE(ctx);
  const auto& c = ctx->configuration;
  EXPECT_EQ(c.product_name, "Corvane");
  EXPECT_EQ(c.version, "1.5.98");
  EXPECT_EQ(c.identifier, "com.halbrook.corvaneos");
  EXPECT_EQ(c.frontend_location, "dist-stub");
  EXPECT_TRUE(c.page_interface);
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.tray_icon);
  EXPECT_TRUE(c.facility_settings.empty());
  EXPECT_FALSE(c.webview_runtime_folder);
  EXPECT_EQ(c.packaging_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                         "icons/128x128@2x.png", "icons/icon.icns",
                                                         "icons/icon.ico"}));

  const auto& p = ctx->package;
  EXPECT_EQ(p.name, "Corvane");
  EXPECT_EQ(p.version, (SemVer{1, 5, 98, {}, {}}));
  EXPECT_EQ(p.version.to_string(), "1.5.98");
  EXPECT_EQ(p.authors, "Halbrook");
  EXPECT_EQ(p.package_name, "corvane-os");
  EXPECT_TRUE(p.description.starts_with("Corvane. Claude, ChatGPT & Gemini in a desktop app"));
  EXPECT_FALSE(ctx->tray_icon);
  ASSERT_TRUE(ctx->authority);
  EXPECT_EQ(ctx->authority->allowed_grants().size(), 332u);
  EXPECT_EQ(ctx->authority->manifests().size(), 17u);
  EXPECT_EQ(ctx->authority->cached_command_scopes(), 0u);
}

TEST(AppContext, ContentSecurityPolicyMatchesWhatTheSchemeSends) {
  auto c = app_configuration();
  EXPECT_EQ(c.security_policy.size(), 11u);
  EXPECT_EQ(c.security_policy.at("media-src"), "'self' pw: http://pw.localhost https://pw.localhost blob: data:");
  const std::string expected =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: "
      "http:; font-src 'self' data:; media-src 'self' pw: http://pw.localhost https://pw.localhost blob: data:; "
      "connect-src 'self' https: http: ws: wss:; object-src 'none'; base-uri 'none'; form-action 'self'; "
      "frame-ancestors 'none'";
  EXPECT_EQ(ui_file_policy(c), expected);
  EXPECT_EQ(expected.size(), 332u);
}

TEST(AppContext, EmbeddedFrontendHoldsOnlyThePlaceholder) {
  auto ctx = build();
  ASSERT_TRUE(ctx);
  const auto& f = ctx->frontend;
  f.prepare();
  auto page = f.read("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 301u);
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page->find("<title>Corvane</title>"), std::string::npos);
  EXPECT_NE(page->find("<body></body>"), std::string::npos);
  for (std::string_view other : {"/", "", "index.html", "/index.htm", "/other.html"}) EXPECT_FALSE(f.read(other));
  auto listed = f.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, "/index.html");
  EXPECT_LT(listed[0].second.size(), page->size());  // stored compressed
  EXPECT_TRUE(f.policy_hashes("/index.html").empty());
  EXPECT_TRUE(f.policy_hashes("/nowhere").empty());
}

TEST(AppContext, StoredBytesThatDoNotDecompressReadAsNothing) {
  static const std::uint8_t garbage[] = {0x01, 0x02, 0x03, 0x04};
  auto page = embedded_frontend().files.at("/index.html");
  EmbeddedFrontend f;
  f.files.emplace("/bad.html", garbage);
  f.files.emplace("/cut.html", page.first(page.size() - 3));
  EXPECT_FALSE(f.read("/bad.html"));
  EXPECT_FALSE(f.read("/cut.html"));
}

TEST(AppContext, PageScriptsKeepTheShellsOrder) {
  ContextInputs inputs;
  inputs.page_scripts = {"core", "clipboard", "dialog", "shortcut", "http", "notification", "opener"};
  auto ctx = build(std::move(inputs));
  ASSERT_TRUE(ctx && ctx->page_scripts);
  EXPECT_EQ(*ctx->page_scripts, (std::vector<std::string>{"core", "clipboard", "dialog", "shortcut", "http",
                                                          "notification", "opener"}));
}

TEST(AppContext, WindowIconAtTheSystemSize) {
  std::pair<std::uint32_t, std::uint32_t> asked{};
  ContextInputs inputs;
  inputs.icon = icon_of_size_source({0, -3}, &asked);
  auto ctx = build(std::move(inputs));
  ASSERT_TRUE(ctx && ctx->window_icon);
  EXPECT_EQ(asked, (std::pair<std::uint32_t, std::uint32_t>{32, 32}));
  EXPECT_EQ(ctx->window_icon->width, 32u);

  ContextInputs sized;
  sized.icon = icon_of_size_source({48, 40}, &asked);
  ASSERT_TRUE(build(std::move(sized)));
  EXPECT_EQ(asked, (std::pair<std::uint32_t, std::uint32_t>{48, 40}));
}

TEST(AppContext, AnIconThatCannotBeLoadedIsAWarning) {
  struct Case {
    IconSource source;
    std::string reason;
  };
  Case cases[] = {
      {IconSource{}, "the program has no application icon resource"},
      {IconSource{nullptr, [](std::uint32_t, std::uint32_t) -> Result<RgbaImage> { return fail("no such resource"); }},
       "no such resource"},
      {IconSource{nullptr, [](std::uint32_t w, std::uint32_t h) -> Result<RgbaImage> {
                    return RgbaImage{std::vector<std::uint8_t>(3), w, h};
                  }},
       "the icon holds 3 bytes for 32x32 RGBA pixels"},
  };
  for (auto& c : cases) {
    ContextInputs inputs;
    inputs.icon = std::move(c.source);
    testing::internal::CaptureStderr();
    auto ctx = generate_app_context(std::move(inputs));
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ctx);
    EXPECT_FALSE((*ctx)->window_icon);
    EXPECT_EQ(err, "[context] failed to load the default window icon from the application icon resource: " +
                       c.reason + "\n");
  }
}

TEST(SemVer, ParsesByTheRulesOfSemanticVersioning) {
  auto v = parse_semver("1.0.0-alpha.1+build.5-x");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"alpha", "1"}));
  EXPECT_EQ(v->build_metadata, (std::vector<std::string>{"build", "5-x"}));
  EXPECT_EQ(v->to_string(), "1.0.0-alpha.1+build.5-x");
  EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615ull);
  EXPECT_TRUE(parse_semver("1.2.3+001"));
  for (std::string_view bad : {"", "1", "1.5", "1.5.98.0", "01.5.98", "1.5.098", "1.5.98-", "1.5.98+",
                               "1.5.98-01", "1.5.98-a..b", "1.5.98-a_b", "v1.5.98", " 1.5.98", "1.5.-98",
                               "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Builder, RunsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  auto caller = pthread_self();
  auto ran = run_on_own_thread(context_builder_stack_bytes, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, std::size_t{8} << 20);

  auto thrown = run_on_own_thread(1 << 20, [] { throw std::runtime_error("out of luck"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "out of luck");

  testing::internal::CaptureStderr();
  auto built = build_app_context_on_thread({});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->package.version.to_string(), "1.5.98");
}

TEST(Builder, AVersionThatIsNotSemanticEndsTheProcessWith101) {
  auto config = app_configuration();
  config.version = "1.5";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(build_app_context_on_thread({}, config));
  testing::internal::GetCapturedStderr();
  EXPECT_EXIT(build_app_context_or_exit({}, config), testing::ExitedWithCode(101),
              "the application context could not be built: \"1.5\" is not a semantic version");
}

}  // namespace
}  // namespace cvn::context
