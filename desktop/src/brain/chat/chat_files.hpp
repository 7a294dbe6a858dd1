#pragma once
// Files attached to a chat message. The page sends them as extracted text;
// a user message keeps at most four of them, within fixed character limits,
// as `files` beside its own text, and the model sees them folded into the
// text as tagged blocks ahead of the person's words.
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace cvn::chat {

inline constexpr std::size_t kChatFilesPerMessage = 4;
inline constexpr std::size_t kChatFileChars = 100'000;
inline constexpr std::size_t kChatFilesChars = 200'000;
inline constexpr std::size_t kChatFileNameChars = 200;

inline constexpr std::string_view kFileGoesOnNote = "(The file goes on; only the part above is included.)";
inline constexpr std::string_view kFileOmittedBody =
    "(Attached earlier in this chat; its text is no longer included. Ask for it to be attached again if it is "
    "needed.)";

// The `files` to store on a new user message: entries that are objects of
// kind "text" or "pdf" with text that is not blank, in order, cut to the
// limits. Never fails; entries that do not fit are skipped.
boost::json::array admit_chat_files(const boost::json::array& files);

// Control characters, `"`, `<` and `>` dropped, the first 200 characters
// kept, white space trimmed; "file" when nothing is left.
std::string clean_attached_file_name(std::string_view name);

// One `<attached_file ...>` block; closing tags inside the text are
// neutralised so that the block ends only at its own closing tag.
std::string render_attached_file(const boost::json::value& file);

// A user message with a `files` list becomes one text: the rendered files,
// then its own text, joined by blank lines, without `files`. Every other
// value passes unchanged. This is the provider layer's folding callback.
boost::json::value inline_chat_files(const boost::json::value& message);

// The page's form of a message's files: each file's `text` is replaced by
// `chars`, its length in characters. Every other value passes unchanged.
boost::json::value reduce_chat_files_for_page(const boost::json::value& message);

}  // namespace cvn::chat
