#pragma once
// The two writer loops of the plugin documents: a committed change sends its
// document's notice, and the loop writes a little later, so that a burst of
// changes costs one write and no caller waits for the disk.
#include <chrono>
#include <memory>

#include "brain/plugins/plugin_store.hpp"
#include "rt/channel.hpp"

namespace cvn::rt {
class Runtime;
}

namespace cvn::plugins {

struct WriterSettings {
  std::chrono::milliseconds quiet{250};           // written this long after the last change
  std::chrono::milliseconds longest{2000};        // at the latest this long after the first
  std::chrono::milliseconds after_failure{5000};  // pause before a failed write is tried again
};

// Starts both loops and points the store's notices at them; they run for
// the rest of the program.
void start_document_writers(rt::Runtime& runtime, const std::shared_ptr<PluginStore>& store,
                            WriterSettings settings = {});

}  // namespace cvn::plugins
