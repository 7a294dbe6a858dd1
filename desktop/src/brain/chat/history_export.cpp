#include "brain/chat/history_export.hpp"

#include <optional>
#include <utility>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/message_images.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "rt/blocking.hpp"
#include "ui/command_table.hpp"

namespace cvn::chat {

namespace bj = boost::json;

boost::asio::awaitable<std::string> export_history(std::shared_ptr<brain::Brain> brain,
                                                   std::vector<std::string> conversation_ids) {
  bj::object out;
  for (const auto& id : conversation_ids) {
    bj::array messages = read_conversation_messages(brain->store(), id);
    if (const auto folder = conversation_folder(brain->data_folder(), id)) {
      auto job = [messages = std::move(messages), folder = *folder]() mutable {
        inline_all_images(messages, folder);
        return std::move(messages);
      };
      std::optional<bj::array> inlined;
      try {
        inlined = co_await rt::run_blocking(brain->runtime(), std::move(job));
      } catch (const std::exception& e) {
        log::write("chat", "pictures of a conversation could not be read for the export: {}", e.what());
      }
      messages = inlined ? std::move(*inlined) : read_conversation_messages(brain->store(), id);
    }
    out[conversation_messages_key(id)] = std::move(messages);
  }
  co_return cvn::json::dump(out);
}

bj::object tool_image_reply(const std::filesystem::path& data_folder, const bj::object& request) {
  const auto* id_value = request.if_contains("id");
  const bj::value id = id_value ? *id_value : bj::value(nullptr);
  const auto text = [&](std::string_view key) {
    const auto* v = request.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  const std::string ref = text("ref");
  const std::string conv = text("convId");

  bj::object reply;
  reply["type"] = "tool_image";
  reply["id"] = id;
  if (is_image_ref(ref))
    if (const auto folder = conversation_folder(data_folder, conv))
      if (const auto bytes = read_image_file(*folder, ref)) {
        reply["mediaType"] = media_type_for_image_ref(ref);
        reply["data"] = base64_encode(*bytes);
        return reply;
      }
  reply["error"] = kScreenshotGone;
  return reply;
}

boost::asio::awaitable<void> serve_tool_image(std::shared_ptr<brain::Brain> brain, bj::object request) {
  auto job = [folder = brain->data_folder(), request = std::move(request)] { return tool_image_reply(folder, request); };
  bj::object reply = co_await rt::run_blocking(brain->runtime(), std::move(job));
  deliver_to_side_panel(*brain, std::move(reply));
}

void register_history_export_commands(ui::CommandTable& table) {
  table.add<"export_history">([](const ui::CommandContext& cx,
                                 std::vector<std::string> conv_ids) -> boost::asio::awaitable<Result<std::string>> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(brain.error());
    co_return co_await export_history(*brain, std::move(conv_ids));
  });
}

}  // namespace cvn::chat
