#pragma once
// Pictures of tool results kept beside the stored history: each picture of a
// stored conversation becomes a file in the conversation's folder under
// "shots" in the data folder, named by its content, and the stored message
// keeps only the reference (`imageRef`). The bytes come back for the newest
// tool results when a conversation is loaded for a model, for every result
// in an export, and to the page on request.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace cvn::chat {

inline constexpr std::string_view kShotsFolderName = "shots";

// The "shots" folder of the data folder; none when the data folder is unknown.
std::optional<std::filesystem::path> shots_folder(const std::filesystem::path& data_folder);
// The conversation's folder (not created); none for an id that is not 1 to
// 64 ASCII letters, digits, "-" or "_", or without a data folder.
std::optional<std::filesystem::path> conversation_folder(const std::filesystem::path& data_folder,
                                                         std::string_view conversation_id);

// 16 lowercase hexadecimal digits, ".", and "webp", "png", "jpg", "gif" or
// "bin". Only such names are ever joined to a folder.
bool is_image_ref(std::string_view ref);
// The first 8 bytes of the bytes' SHA-256 in hexadecimal, ".", and the
// extension of the media type (exact match; "bin" for anything else).
std::string image_file_name(std::string_view bytes, const boost::json::value* media_type);
// "image/webp", "image/png", "image/jpeg", "image/gif", else "application/octet-stream".
std::string_view media_type_for_image_ref(std::string_view ref);

// Writes the file through a temporary name unless it exists; whether it
// exists afterwards (another writer may have made it).
bool write_image_file(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);
// The file's bytes; none for an invalid reference or a file that cannot be read.
std::optional<std::string> read_image_file(const std::filesystem::path& folder, std::string_view ref);

// Stores every tool-result picture that carries data as a file and sets its
// `imageRef`; the pictures keep their data in this list.
void externalize_message_images(boost::json::array& messages, const std::filesystem::path& folder);
// The stored form: pictures with a valid `imageRef` lose their data.
boost::json::array strip_stored_image_data(const boost::json::array& messages);
// The page form: file texts reduced to counts, stored pictures marked with
// the conversation (`conv`) so that the page can ask for them.
boost::json::array messages_for_page(std::string_view conversation_id, const boost::json::array& stored);
// For a model turn: the pictures of the two newest tool messages get their
// data back (and, behind them, up to the first picture that has data);
// pictures whose file is gone are removed from their result.
void restore_recent_images(boost::json::array& messages, const std::optional<std::filesystem::path>& folder);
// For an export: every stored picture whose file can be read gets its data back.
void inline_all_images(boost::json::array& messages, const std::filesystem::path& folder);

}  // namespace cvn::chat
