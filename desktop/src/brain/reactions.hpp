#pragma once
// The brain's reactions to store changes and its periodic refresh. Every
// announcement of the store's change channel for the area "local" starts one
// short reaction task that tells the affected modules to bring themselves in
// line; which keys lead to which calls is one ordered table (reactions.cpp).
// The refresh loop repeats four of those every 30 seconds for states that
// change without a store write (a lost connection, a signed-out account).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rt/channel.hpp"
#include "store/json_store.hpp"

namespace cvn::brain {

class Brain;

// Runs until the broadcast closes; one reaction task per announcement.
// Announcements missed by falling behind are skipped.
boost::asio::awaitable<void> store_change_loop(rt::BroadcastReceiver<store::StoreChange> changes,
                                               std::shared_ptr<Brain> brain);

// The table's calls for one announcement, in table order; nothing for an
// area other than exactly "local".
boost::asio::awaitable<void> react_to_store_change(std::shared_ptr<Brain> brain, store::StoreChange change);

// Every refresh interval (the first one after a whole interval): bridge,
// remote control (waited for), chat live socket, call socket. Runs forever.
boost::asio::awaitable<void> brain_refresh_loop(std::shared_ptr<Brain> brain);

// The retrieval owner to re-index after a change of this key: "personal" for
// `knowledge`, `memoryEpisodes`, `memorySkills`, `memoryProfile` and
// `workflowGraphs`, the text after the first "@" for "<memory key>@employee:<id>";
// nothing for any other key.
std::optional<std::string> index_owner_of_key(std::string_view key);

// Loads the plugin hub (waited for); once loaded, its migration (waited for)
// and a plugin sync without force.
boost::asio::awaitable<void> load_and_sync_plugin_hub(Brain& brain);

// Lets the plugin hub pick up sign-ins just written under "mcpAuth:<name>":
// only while the hub is switched on and loaded, only for names whose entry
// holds a truthy `access` or `accessToken`, only when a plugin waits for one
// of them. A failed save is logged.
void react_to_hub_key_changes(Brain& brain, const std::vector<std::string>& connectors);

}  // namespace cvn::brain
