#include "workers/file_opener.hpp"

#include "common/log.hpp"
#include "workers/named_thread.hpp"

namespace cvn::workers {

namespace fs = std::filesystem;

void open_workspace_file_worker(host::Host& host, fs::path path, bool reveal) {
  start_named_thread("opener", [&host, path = std::move(path), reveal] {
    const Status opened = reveal ? host.reveal_path(path) : host.open_path(path);
    if (!opened) log::write("tamsel", "could not open a file: {}", opened.error());
  });
}

}  // namespace cvn::workers
