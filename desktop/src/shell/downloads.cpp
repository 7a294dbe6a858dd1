#include "shell/downloads.hpp"

#include <algorithm>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <utf8proc.h>

#include "shell/address.hpp"
#include "common/text.hpp"

namespace cvn::shell {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The last segment of the address's path, decoded and cleaned.
std::string name_from_address(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  std::string_view path = parsed->encoded_path();
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return sanitize_download_name(percent_decode_lossy(path));
}

}  // namespace

std::string sanitize_download_name(std::string_view text) {
  const std::string valid = common::utf8_lossy(text);
  std::string kept;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(valid.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    const auto n = utf8proc_iterate(p, left, &c);
    if (n <= 0) break;  // cannot happen after the lossy pass
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool forbidden = c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
    if (!control && !forbidden) kept.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    p += n;
    left -= n;
  }
  const std::string trimmed = common::trim_unicode(kept, common::InvalidBytes::keep);
  std::string_view out = trimmed;
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.remove_suffix(1);
  return std::string(out);
}

bool Downloads::started(const std::string& url, fs::path& destination) {
  std::string name = sanitize_download_name(destination.filename().string());
  if (name.empty()) name = name_from_address(url);
  if (name.empty()) name = "download";

  std::string id, chosen;
  {
    std::lock_guard lock(mutex_);
    const fs::path as_path(name);
    const std::string stem = as_path.stem().string(), ext = as_path.extension().string();
    auto taken = [&](const std::string& candidate) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(folder_ / candidate, ec))) return true;
      return std::any_of(in_progress_.begin(), in_progress_.end(),
                         [&](const Entry& e) { return same_ignoring_ascii_case(e.name, candidate); });
    };
    chosen = name;
    for (std::uint64_t n = 1; taken(chosen); ++n) chosen = fmt::format("{} ({}){}", stem, n, ext);
    id = next_id();
    in_progress_.push_back({id, url, chosen});
  }
  destination = folder_ / chosen;
  if (emit_)
    emit_(json::object{{"id", id}, {"state", "started"}, {"filename", chosen}, {"path", destination.string()}});
  return true;
}

void Downloads::finished(const std::string& url, const std::optional<fs::path>& path, bool succeeded) {
  std::optional<std::string> name;
  if (path) {
    const std::string file = path->filename().string();
    if (common::scan_utf8(file).stop == common::Utf8Scan::Stop::end) name = file;
  }
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = in_progress_.end();
    if (name)
      it = std::find_if(in_progress_.begin(), in_progress_.end(),
                        [&](const Entry& e) { return same_ignoring_ascii_case(e.name, *name); });
    if (it == in_progress_.end())
      it = std::find_if(in_progress_.begin(), in_progress_.end(), [&](const Entry& e) { return e.url == url; });
    if (it != in_progress_.end()) {
      entry = std::move(*it);
      in_progress_.erase(it);
    }
  }
  json::object event{{"id", entry ? entry->id : next_id()},
                     {"state", succeeded ? "completed" : "failed"},
                     {"filename", name ? *name : entry ? entry->name : std::string()}};
  if (path) {
    event["path"] = path->string();
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    if (!ec) {
      event["received"] = size;
      event["total"] = size;
    }
  }
  if (emit_) emit_(std::move(event));
}

std::shared_ptr<Downloads> make_tab_downloads(host::Host& host) {
  fs::path folder = ".";
  if (auto d = host.folder(host::Folder::downloads); d && !d->empty()) folder = *d;
  host::Host* h = &host;
  return std::make_shared<Downloads>(folder, [h](json::value event) {
    (void)h->emit_to("main", "download-event", event);  // a failed send is dropped
  });
}

host::DownloadHooks tab_download_hooks(std::shared_ptr<Downloads> downloads) {
  host::DownloadHooks hooks;
  hooks.on_start = [downloads](const std::string& url, fs::path& destination) {
    return downloads->started(url, destination);
  };
  hooks.on_finish = [downloads](const std::string& url, const std::optional<fs::path>& path, bool succeeded) {
    downloads->finished(url, path, succeeded);
  };
  return hooks;
}

}  // namespace cvn::shell
