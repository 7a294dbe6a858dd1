#include "brain/cloud/site_link.hpp"

#include "brain/brain.hpp"
#include "brain/cloud/link_settings.hpp"
#include "brain/hook_slot.hpp"
#include "brain/providers/model_chain.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/slash/slash_hooks.hpp"
#include "rt/time.hpp"
#include "store/store_updates.hpp"

namespace cvn::cloud {
namespace bj = boost::json;

boost::asio::awaitable<SiteModelCatalog> read_site_model_catalog(BrainPtr brain) {
  const bj::value settings = brain::read_settings_document(brain->store());
  const auto hooks = brain::read_hook_slot<SiteModelHooks>(*brain);
  auto reading = hooks->read_cli_agent_status(brain);
  const bj::value status = co_await std::move(reading);
  const auto slash = slash::slash_hooks(*brain);
  const auto programs = slash->programs ? *slash->programs : providers::ProgramSearch::from_environment();
  const auto access = providers::read_provider_access(&brain->store(), settings, false, programs);
  const auto chain = providers::build_model_chain(settings, access, false);
  co_return build_site_model_catalog(settings, status, chain);
}

void send_device_message(DeviceSender& sender, const DeviceToServer& message) {
  (void)sender.send(serialize_device_to_server(message));
}

boost::asio::awaitable<void> publish_site_models(BrainPtr brain, DeviceSender sender) {
  const auto interval = cloud_link_settings(*brain).catalogue_interval;
  std::string last;
  for (;;) {
    if (sender.is_closed()) co_return;
    auto building = read_site_model_catalog(brain);
    auto catalog = co_await std::move(building);
    std::string text = serialize_device_to_server(Models{std::nullopt, std::move(catalog)});
    if (text != last) {
      if (!sender.send(text)) co_return;
      last = std::move(text);
    }
    auto pause = rt::sleep(interval);
    co_await std::move(pause);
  }
}

boost::asio::awaitable<void> configure_site_models(BrainPtr brain, ConfigureModels request, DeviceSender sender) {
  Result<bool> outcome = false;
  store::update_settings(brain->store(), [&](bj::object& stored) {
    bj::value settings(std::move(stored));
    outcome = apply_model_change(settings, request.change);
    stored = std::move(settings.as_object());
  });
  if (!outcome) {
    send_device_message(sender, DeviceError{request.id, "refused", outcome.error()});
    co_return;
  }
  const auto hooks = brain::read_hook_slot<SiteModelHooks>(*brain);
  auto checking = hooks->check_cli_agents(brain, brain::read_settings_document(brain->store()), *outcome);
  co_await std::move(checking);
  auto building = read_site_model_catalog(brain);
  auto catalog = co_await std::move(building);
  send_device_message(sender, Models{request.id, std::move(catalog)});
}

}  // namespace cvn::cloud
