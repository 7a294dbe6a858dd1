#pragma once
// The mail message record: the one JSON object that stands for a fetched
// message everywhere (keys in a fixed order), built from the raw RFC 5322
// bytes by GMime; bytes GMime cannot read give a fallback record. Also the
// attachment files of a message, for saving.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace cvn::mail {

// `text` and `html` are cut after this many Unicode characters.
inline constexpr std::size_t kMailBodyCharLimit = 200'000;

// Never fails.
boost::json::object build_mail_message_record(std::string_view bytes, std::uint32_t uid,
                                              const std::vector<std::string>& flags, std::string_view mailbox);

// Trimmed; "" stays ""; a text starting with "<" is kept; else "<text>".
std::string normalize_message_id(std::string_view text);

struct MailAttachmentFile {
  std::string name;     // the file name as written, "" when the part has none
  std::string content;  // decoded bytes
};
// The attachment files in the record's attachment order; none when the
// bytes do not parse.
std::vector<MailAttachmentFile> parse_mail_message(std::string_view bytes);

// The text of an HTML document: tags removed, entities decoded.
std::string html_to_text(std::string_view html);

}  // namespace cvn::mail
