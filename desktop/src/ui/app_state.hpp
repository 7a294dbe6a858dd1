#pragma once
// The application-wide state handed to UI commands as `state`: the UI
// folder, the settings store, the version text and the shell's own members.
// Each member keeps its own lock.
#include <filesystem>
#include <memory>
#include <string>

#include "ui/ports.hpp"
#include "ui/ui_bus.hpp"

namespace cvn::store {
class JsonStore;
}

namespace cvn::ui {

struct AppState {
  AppState(std::filesystem::path ui_folder, std::shared_ptr<store::JsonStore> store, std::string version,
           std::shared_ptr<UiEventSink> sink)
      : ui_folder(std::move(ui_folder)),
        store(std::move(store)),
        version(std::move(version)),
        bus(std::move(sink)),
        ports(bus) {}

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path ui_folder;
  const std::shared_ptr<store::JsonStore> store;
  const std::string version;
  UiBus bus;
  PortTable ports;
};

}  // namespace cvn::ui
