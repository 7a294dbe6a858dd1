// Runs the built corvane_os: its roles and exit codes, and under a display
// a real start with an empty data folder.
#include "shell/entry.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "common/json.hpp"
#include "platform/os/process.hpp"
#include "support/temp_dir.hpp"

namespace cvn::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> built_binary() {
  const char* dir = std::getenv("CVN_TEST_BINARY_DIR");
  if (!dir) return std::nullopt;
  fs::path p = fs::path(dir) / "corvane_os";
  if (!fs::exists(p)) return std::nullopt;
  return p;
}

// A private home with the XDG folders under it.
std::map<std::string, std::string> private_env(const fs::path& home) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_STATE_HOME", (home / "state").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"PATH", "/usr/bin:/bin"}};
}

os::Child::Output run(const fs::path& binary, std::vector<std::string> args, std::map<std::string, std::string> env) {
  os::ProcessOptions o;
  o.argv = {binary.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.clear_environment = true;
  o.set_env = std::move(env);
  auto child = os::spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return {};
  if (!child->wait_for(30s)) {
    (void)child->kill_tree();
    ADD_FAILURE() << "corvane_os did not end";
  }
  auto out = child->communicate();
  return out ? *out : os::Child::Output{};
}

TEST(Entry, RolesAndExitCodesOfTheBuiltProgram) {
  auto binary = built_binary();
  if (!binary) GTEST_SKIP() << "CVN_TEST_BINARY_DIR names no built corvane_os";
  test::TempDir home;
  const auto env = private_env(home.path());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    std::string out;
  };
  const Case cases[] = {
      {{"--cvn-embedding-worker", "lib.so", "model"}, 2, ""},
      {{"--cvn-embedding-worker", "lib.so", "model", "x", "y"}, 2, ""},
      // The worker reports that it cannot load a runtime that is not there.
      {{"--cvn-embedding-worker", "lib.so", "model", "x"}, 1, "",
       "{\"ready\":false,\"error\":\"No such file or directory\"}\n"},
      // The studio bridge mode ends with its (empty) input.
      {{"--studio-mcp", "65535", "k"}, 0, ""},
      {{"--cvn-speech-worker", "--runtime", "r", "--model", "m", "--arch", "1", "--threads", "2"},
       1,
       "corvane_os: the speech worker is not part of this build.\n"},
      // Not a worker: the desktop program, which needs a display (none here).
      {{"--studio-mcp", "65536", "k"}, 1, "error while building Corvane: No display could be opened.\n"},
      {{"x", "--cvn-embedding-worker", "a", "b"}, 1, "error while building Corvane: No display could be opened.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... (" + std::to_string(c.args.size()) + " arguments)");
    auto out = run(*binary, c.args, env);
    EXPECT_EQ(out.status.code, c.code);
    EXPECT_EQ(out.err, c.err);
    EXPECT_EQ(out.out, c.out);
  }
  // A worker role never touches the data folder.
  EXPECT_FALSE(fs::exists(home / "data"));
}

// The pages of a packaged install beside a copy of the program: each page
// asks a command and writes the answer into the store.
void write_probe_pages(const fs::path& app) {
  fs::create_directories(app / "renderer");
  test::write_file(app / "renderer" / "shell.html", R"(<!doctype html><title>shell</title><script src="probe.js"></script>)");
  test::write_file(app / "renderer" / "probe.js", R"(
    window.__cvn.invoke('app_get_version').then(v =>
      window.__cvn.invoke('storage_set', {area: 'local', items: {mainVersion: v}}));)");
  test::write_file(app / "sidepanel.html", R"(<!doctype html><title>side</title><script src="side.js"></script>)");
  test::write_file(app / "side.js", R"(
    window.__cvn.invoke('bus_subscribe').then(() =>
      window.__cvn.invoke('storage_set', {area: 'local', items: {sidebarReady: true}}));)");
}

TEST(Entry, StartsWithAnEmptyDataFolderUnderADisplay) {
  auto binary = built_binary();
  if (!binary) GTEST_SKIP() << "CVN_TEST_BINARY_DIR names no built corvane_os";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  test::TempDir dir;
  const auto bin = dir / "bin";
  fs::create_directories(bin);
  fs::copy_file(*binary, bin / "corvane_os");
  write_probe_pages(bin / "app");

  auto env = private_env(dir / "home");
  env["DISPLAY"] = display;
  if (const char* xauth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = xauth;
  os::ProcessOptions o;
  o.argv = {(bin / "corvane_os").string()};
  o.clear_environment = true;
  o.set_env = env;
  o.out = os::Stdio::null;
  o.err = os::Stdio::null;
  auto child = os::spawn(o);
  ASSERT_TRUE(child) << child.error();

  const auto store_file = dir / "home" / "data" / "com.halbrook.corvaneos" / "corvane-os-store.json";
  std::optional<boost::json::value> store;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto exited = child->try_wait()) FAIL() << "corvane_os ended early with " << exited->code.value_or(-1);
    if (auto parsed = json::parse(test::read_file(store_file))) {
      const auto* o = parsed->if_object();
      if (o && o->contains("mainVersion") && o->contains("sidebarReady")) {
        store = *parsed;
        break;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  (void)child->kill_tree(SIGTERM);
  if (!child->wait_for(10s)) (void)child->kill_tree();
  ASSERT_TRUE(store) << "the pages did not answer: " << test::read_file(store_file);
  EXPECT_EQ(json::dump(store->as_object().at("mainVersion")), R"("1.5.98")");
  EXPECT_EQ(fs::status(store_file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace cvn::shell
