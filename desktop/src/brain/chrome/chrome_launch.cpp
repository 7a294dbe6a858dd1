#include "brain/chrome/chrome_launch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/browser/browser_choice.hpp"
#include "brain/chrome/devtools.hpp"
#include "brain/chrome/orrin_browser_hooks.hpp"
#include "brain/chrome/page_targets.hpp"
#include "common/log.hpp"
#include "platform/os/known_folders.hpp"
#include "platform/os/process.hpp"
#include "rt/cancel.hpp"
#include "rt/time.hpp"
#include "ui/command_table.hpp"

namespace cvn::chrome {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotInstalled =
    "Chrome isn't installed anywhere I can find. Install Google Chrome, or start any Chromium browser yourself with "
    "--remote-debugging-port and I'll attach to it.";

struct ChromeNote {
  std::mutex mutex;
  std::string text;
};
ChromeNote& note_state() {
  static ChromeNote n;
  return n;
}

// Ports with a start in progress; the token fires when that start ends.
struct Starts {
  std::mutex mutex;
  std::map<std::uint16_t, rt::CancelToken> by_port;
};
Starts& starts() {
  static Starts s;
  return s;
}

// Ends the port's start when dropped, waking those who waited for it.
class StartClaim {
 public:
  StartClaim(std::uint16_t port, rt::CancelToken done) : port_(port), done_(std::move(done)) {}
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;
  ~StartClaim() {
    {
      auto& s = starts();
      std::lock_guard lock(s.mutex);
      s.by_port.erase(port_);
    }
    done_.cancel();
  }

 private:
  std::uint16_t port_;
  rt::CancelToken done_;
};

std::optional<fs::path> find_in_path(const std::string& name, const std::string& search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    const std::size_t colon = search_path.find(':', start);
    const std::string dir = search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::error_code ec;
      const fs::path candidate = fs::path(dir) / name;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

bool running_as_root() { return ::geteuid() == 0; }

// Reaps the started browser once it ends, without holding a thread: the
// runtime waits on a pidfd. The browser is never ended by us.
void reap_when_done(os::Child child, const asio::any_io_executor& ex) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  if (fd < 0) {
    log::write("chrome", "cannot watch the started browser (pid {}); it is reaped at exit", child.pid());
    return;
  }
  auto watch = std::make_shared<asio::posix::stream_descriptor>(ex, fd);
  auto held = std::make_shared<os::Child>(std::move(child));
  watch->async_wait(asio::posix::stream_descriptor::wait_read,
                    [watch, held](const boost::system::error_code&) { held->try_wait(); });
}

asio::awaitable<Status> start_and_poll(std::uint16_t port, const ChromeLaunchSettings& settings) {
  const auto exe = find_chrome_exe(settings.search_path);
  if (!exe) {
    set_chrome_note(std::string(kNotInstalled));
    co_return fail(std::string(kNotInstalled));
  }
  const fs::path profile = settings.profile_dir ? *settings.profile_dir : chrome_profile_dir();
  (void)os::create_private_folder(profile);  // a failure shows when Chrome starts

  os::ProcessOptions options;
  options.argv.push_back(exe->string());
  for (auto& a : chrome_launch_args(port, profile, settings.extra_args)) options.argv.push_back(std::move(a));
  options.in = os::Stdio::null;
  options.out = os::Stdio::null;  // an unread pipe would stall the browser
  options.err = os::Stdio::null;
  options.own_group = true;
  options.die_with_parent = false;  // the browser stays when the program ends
  auto child = os::spawn(options);
  if (!child) {
    std::string text = "could not start " + exe->string() + ": " + child.error();
    set_chrome_note(text);
    co_return fail(std::move(text));
  }
  auto ex = co_await asio::this_coro::executor;
  reap_when_done(std::move(*child), ex);

  for (int attempt = 0; attempt < settings.poll_attempts; ++attempt) {
    auto probing = chrome_http_json(port, "/json/version");
    auto answer = co_await std::move(probing);
    if (answer) {
      set_chrome_note("");
      co_return Status{};
    }
    auto pausing = rt::sleep(settings.poll_interval);
    co_await std::move(pausing);
  }
  std::string text =
      "Chrome started but never answered on port " + std::to_string(port) + ". Another program may be holding it.";
  set_chrome_note(text);
  co_return fail(std::move(text));
}

}  // namespace

std::string chrome_note() {
  auto& n = note_state();
  std::lock_guard lock(n.mutex);
  return n.text;
}

void set_chrome_note(std::string text) {
  auto& n = note_state();
  std::lock_guard lock(n.mutex);
  n.text = std::move(text);
}

std::optional<std::string> headless_warning(const bj::value& answer, std::uint16_t port) {
  const bj::object* o = answer.if_object();
  if (!o) return std::nullopt;
  const bj::value* agent = o->if_contains("User-Agent");
  const bj::value* browser = o->if_contains("Browser");
  const bool headless = (agent && agent->is_string() && agent->get_string().find("HeadlessChrome") != bj::string::npos) ||
                        (browser && browser->is_string() && browser->get_string().starts_with("HeadlessChrome"));
  if (!headless) return std::nullopt;
  return "port " + std::to_string(port) +
         " is held by a hidden (headless) browser that another program started, not a Chrome window you can see. "
         "Close that program, or change the Chrome debugging port in Settings → Advanced, and Chrome will start "
         "there.";
}

std::optional<fs::path> find_chrome_exe(const std::optional<std::string>& search_path) {
  std::string path;
  if (search_path) {
    path = *search_path;
  } else if (const char* env = std::getenv("PATH")) {
    path = env;
  }
  for (const char* name : {"google-chrome-stable", "google-chrome"})
    if (auto found = find_in_path(name, path)) return found;
  std::error_code ec;
  if (const fs::path fixed = "/opt/google/chrome/chrome"; fs::is_regular_file(fixed, ec)) return fixed;
  for (const char* name : {"chromium", "chromium-browser"})
    if (auto found = find_in_path(name, path)) return found;
  return std::nullopt;
}

fs::path chrome_profile_dir() {
  if (auto data = os::data_folder("corvane-os")) return *data / "chrome-profile";
  return os::temp_folder() / "corvane-os" / "chrome-profile";
}

std::vector<std::string> chrome_launch_args(std::uint16_t port, const fs::path& profile,
                                            const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {"--remote-debugging-port=" + std::to_string(port),
                                   "--user-data-dir=" + profile.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-features=CalculateNativeWinOcclusion",
                                   "--disable-backgrounding-occluded-windows",
                                   "--disable-renderer-backgrounding",
                                   "--disable-background-timer-throttling"};
  if (running_as_root()) {
    // Chromium refuses to run as root with its sandbox.
    log::line("chrome", "running as root: Chrome starts without its sandbox");
    args.emplace_back("--no-sandbox");
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.emplace_back("about:blank");
  return args;
}

asio::awaitable<Status> ensure_chrome_on_port(std::uint16_t port, ChromeLaunchSettings settings) {
  for (;;) {
    auto probing = chrome_http_json(port, "/json/version");
    auto answer = co_await std::move(probing);
    if (answer) {
      if (auto warning = headless_warning(*answer, port)) {
        set_chrome_note(*warning);
        co_return fail(std::move(*warning));
      }
      set_chrome_note("");
      co_return Status{};
    }
    // One start per port at a time: a second caller waits for the first
    // start to end and then looks at the port again.
    std::optional<rt::CancelToken> running;
    rt::CancelToken mine;
    {
      auto& s = starts();
      std::lock_guard lock(s.mutex);
      auto [it, fresh] = s.by_port.try_emplace(port, mine);
      if (!fresh) running = it->second;
    }
    if (running) {
      auto waiting = running->wait();
      co_await std::move(waiting);
      continue;
    }
    StartClaim claim(port, mine);
    auto starting = start_and_poll(port, settings);
    co_return co_await std::move(starting);
  }
}

asio::awaitable<std::optional<std::uint16_t>> ensure_chrome(brain::Brain& brain) {
  if (agent::is_current_run_orrin(brain)) {
    auto readying = orrin_browser_hooks(brain)->persona_errand_browser(brain);
    co_return co_await std::move(readying);
  }
  const browser::AgentBrowser choice = browser::choose_agent_browser(brain);
  if (choice.kind == browser::AgentBrowser::Kind::AppTabs) co_return std::nullopt;
  auto ensuring = ensure_chrome_on_port(choice.port);
  auto ok = co_await std::move(ensuring);
  if (!ok) co_return std::nullopt;
  co_return choice.port;
}

asio::awaitable<Result<bj::object>> chrome_control(std::optional<std::uint16_t> port, std::optional<bool> start,
                                                   ChromeLaunchSettings settings) {
  const std::uint16_t used = port && *port >= 1024 ? *port : browser::kDefaultChromePort;
  if (start && *start) {
    auto ensuring = ensure_chrome_on_port(used, settings);
    auto ok = co_await std::move(ensuring);
    if (!ok) co_return fail(std::move(ok).error());
  }
  auto probing = chrome_http_json(used, "/json/version");
  auto answer = co_await std::move(probing);
  std::optional<std::string> warning;
  if (answer) warning = headless_warning(*answer, used);
  const bool running = answer && !warning;
  std::size_t tabs = 0;
  if (running) {
    auto listing = list_chrome_pages(used);
    tabs = (co_await std::move(listing)).size();
  }
  std::string browser_name;
  if (answer && answer->is_object())
    if (const bj::value* b = answer->as_object().if_contains("Browser"); b && b->is_string())
      browser_name = std::string(b->get_string());
  const auto exe = find_chrome_exe(settings.search_path);
  bj::object out;
  out["running"] = running;
  out["blocked"] = warning ? bj::value(*warning) : bj::value(nullptr);
  out["port"] = used;
  out["browser"] = browser_name;
  out["tabs"] = tabs;
  out["exe"] = exe ? bj::value(exe->string()) : bj::value(nullptr);
  out["profile"] = (settings.profile_dir ? *settings.profile_dir : chrome_profile_dir()).string();
  out["error"] = chrome_note();
  co_return out;
}

void register_chrome_commands(ui::CommandTable& table, ChromeLaunchSettings settings) {
  auto shared = std::make_shared<const ChromeLaunchSettings>(std::move(settings));
  table.add<"chrome_control">([shared](const ui::CommandContext&, std::optional<std::uint16_t> port,
                                       std::optional<bool> start) { return chrome_control(port, start, *shared); });
}

}  // namespace cvn::chrome
