#include "brain/mail/mail_record.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include "common/text.hpp"

namespace cvn::mail {

namespace json = boost::json;

namespace {

void ensure_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    xmlInitParser();
  });
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

GPtr<GMimeMessage> parse_message(std::string_view bytes) {
  ensure_libraries();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// ------------------------------------------------------------ addresses

void flatten_addresses(InternetAddressList* list, std::vector<InternetAddress*>& out, int depth = 0) {
  if (!list || depth > 8) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    auto* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      flatten_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
    } else {
      out.push_back(a);
    }
  }
}

std::string address_name(InternetAddress* a) { return text_or_empty(internet_address_get_name(a)); }
std::string address_addr(InternetAddress* a) {
  return INTERNET_ADDRESS_IS_MAILBOX(a) ? text_or_empty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))
                                        : std::string();
}

json::object address_entry(InternetAddress* a) {
  json::object o;
  o["name"] = a ? address_name(a) : std::string();
  o["address"] = a ? address_addr(a) : std::string();
  return o;
}

json::array address_list(InternetAddressList* list) {
  std::vector<InternetAddress*> all;
  flatten_addresses(list, all);
  json::array out;
  for (auto* a : all) out.push_back(address_entry(a));
  return out;
}

// ------------------------------------------------------------ dates

json::value rfc3339_date(GMimeMessage* msg) {
  GDateTime* dt = g_mime_message_get_date(msg);
  if (!dt) return nullptr;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", g_date_time_get_year(dt),
                                g_date_time_get_month(dt), g_date_time_get_day_of_month(dt), g_date_time_get_hour(dt),
                                g_date_time_get_minute(dt), g_date_time_get_second(dt));
  const auto offset_min = g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE;
  if (offset_min == 0) {
    out += 'Z';
  } else {
    const auto a = offset_min < 0 ? -offset_min : offset_min;
    out += fmt::format("{}{:02}:{:02}", offset_min < 0 ? '-' : '+', a / 60, a % 60);
  }
  return json::value(std::move(out));
}

// ------------------------------------------------------------ parts

std::string decoded_content(GMimeObject* obj) {
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (GMIME_IS_MESSAGE_PART(obj)) {
    if (auto* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj))) {
      // Mail travels with CR LF line ends; count the attached message that way.
      GMimeFormatOptions* options = g_mime_format_options_new();
      g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), options, out.get());
      g_mime_format_options_free(options);
    }
  } else if (GMIME_IS_PART(obj)) {
    auto* content = g_mime_part_get_content(GMIME_PART(obj));
    if (!content) return {};
    switch (g_mime_data_wrapper_get_encoding(content)) {
      case GMIME_CONTENT_ENCODING_DEFAULT:
      case GMIME_CONTENT_ENCODING_7BIT:
      case GMIME_CONTENT_ENCODING_8BIT:
      case GMIME_CONTENT_ENCODING_BINARY: {
        // Nothing to decode: the content's bytes as they are, read in one go.
        GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
        const gint64 length = raw ? g_mime_stream_length(raw) : -1;
        if (length >= 0) {
          std::string bytes(static_cast<std::size_t>(length), '\0');
          g_mime_stream_reset(raw);
          std::size_t got = 0;
          while (got < bytes.size()) {
            const auto n = g_mime_stream_read(raw, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
          }
          bytes.resize(got);
          return bytes;
        }
        break;
      }
      default:
        break;
    }
    g_mime_data_wrapper_write_to_stream(content, out.get());
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  if (!bytes || !bytes->data) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

bool is_inline(GMimeObject* obj) {
  auto* disposition = g_mime_object_get_content_disposition(obj);
  if (!disposition) return true;
  const char* d = g_mime_content_disposition_get_disposition(disposition);
  return !d || g_ascii_strcasecmp(d, "inline") == 0;
}

std::string attachment_file_name(GMimeObject* obj) {
  if (const char* n = g_mime_object_get_content_disposition_parameter(obj, "filename")) return n;
  if (const char* n = g_mime_object_get_content_type_parameter(obj, "name")) return n;
  return {};
}

std::string content_type_text(GMimeObject* obj) {
  if (!g_mime_object_get_header(obj, "Content-Type")) return "application/octet-stream";
  auto* ct = g_mime_object_get_content_type(obj);
  const auto type = text_or_empty(g_mime_content_type_get_media_type(ct));
  const auto subtype = text_or_empty(g_mime_content_type_get_media_subtype(ct));
  if (type.empty()) return "application/octet-stream";
  return subtype.empty() ? type : type + "/" + subtype;
}

// The message's leaf parts in tree order: the first inline text/plain part
// is the text, the first inline text/html part the HTML, every other leaf
// (an attached message counts as one) an attachment.
struct Parts {
  GMimeObject* text = nullptr;
  GMimeObject* html = nullptr;
  std::vector<GMimeObject*> attachments;
};

void walk(GMimeObject* obj, Parts& parts, int depth = 0) {
  if (!obj) return;
  if (GMIME_IS_MULTIPART(obj)) {
    if (depth > 64) return;
    auto* mp = GMIME_MULTIPART(obj);
    const int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) walk(g_mime_multipart_get_part(mp, i), parts, depth + 1);
    return;
  }
  if (GMIME_IS_TEXT_PART(obj) && is_inline(obj)) {
    auto* ct = g_mime_object_get_content_type(obj);
    if (!parts.text && g_mime_content_type_is_type(ct, "text", "plain")) {
      parts.text = obj;
      return;
    }
    if (!parts.html && g_mime_content_type_is_type(ct, "text", "html")) {
      parts.html = obj;
      return;
    }
  }
  parts.attachments.push_back(obj);
}

bool is_utf8_or_ascii(const char* charset) {
  if (!charset) return true;  // text without a charset is US-ASCII
  return g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0 ||
         g_ascii_strcasecmp(charset, "us-ascii") == 0;
}

// The part's text in UTF-8. Text already in UTF-8 skips GMime's charset
// conversion, the dearest step of reading a message.
std::string part_text(GMimeObject* obj) {
  if (!obj || !GMIME_IS_TEXT_PART(obj)) return {};
  if (is_utf8_or_ascii(g_mime_object_get_content_type_parameter(obj, "charset"))) return decoded_content(obj);
  GText t(g_mime_text_part_get_text(GMIME_TEXT_PART(obj)));
  return text_or_empty(t.get());
}

// Most mail text is ASCII, which needs no character-by-character walk.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// At most the body limit in characters, invalid UTF-8 replaced.
std::string cut(std::string_view text) {
  if (text.size() <= kMailBodyCharLimit &&
      (is_ascii(text) || g_utf8_validate_len(text.data(), text.size(), nullptr))) {
    return std::string(text);
  }
  return common::take_chars(text, kMailBodyCharLimit);
}

// The header's message ids joined by single spaces; its unfolded text when
// it holds none GMime can read.
std::string id_list_header(GMimeMessage* msg, const char* name) {
  const char* raw = g_mime_object_get_header(GMIME_OBJECT(msg), name);
  if (!raw) return {};
  std::string out;
  if (GMimeReferences* refs = g_mime_references_parse(nullptr, raw)) {
    const int n = g_mime_references_length(refs);
    for (int i = 0; i < n; ++i) {
      if (!out.empty()) out += ' ';
      out += text_or_empty(g_mime_references_get_message_id(refs, i));
    }
    g_mime_references_free(refs);
  }
  if (out.empty()) out = common::collapse_whitespace(raw);
  return out;
}

json::object fallback_record(std::string_view bytes, std::uint32_t uid, const std::vector<std::string>& flags,
                             std::string_view mailbox) {
  json::object r;
  r["uid"] = uid;
  r["messageId"] = "";
  r["subject"] = "";
  r["from"] = address_entry(nullptr);
  r["fromText"] = "";
  r["to"] = json::array();
  r["cc"] = json::array();
  r["replyTo"] = json::array();
  r["date"] = nullptr;
  r["text"] = cut(bytes);  // take_chars replaces invalid UTF-8 with U+FFFD
  r["html"] = "";
  r["size"] = bytes.size();
  r["flags"] = json::value_from(flags);
  r["mailbox"] = mailbox;
  r["attachments"] = json::array();
  r["headers"] = json::object();
  return r;
}

}  // namespace

std::string normalize_message_id(std::string_view text) {
  const auto t = common::trim_unicode(text, common::InvalidBytes::keep);
  if (t.empty()) return {};
  if (t.starts_with('<')) return std::string(t);
  return fmt::format("<{}>", t);
}

std::string html_to_text(std::string_view html) {
  ensure_libraries();
  if (html.empty() || html.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (!doc) return {};
  std::string out;
  // Iterative walk: a deeply nested document must not exhaust the stack.
  std::vector<xmlNodePtr> stack;
  for (xmlNodePtr n = doc->children; n; n = n->next) stack.push_back(n);
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) out += reinterpret_cast<const char*>(n->content);
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    const auto* name = reinterpret_cast<const char*>(n->name);
    // Scripts and style sheets are code, not text of the message.
    if (name && (g_ascii_strcasecmp(name, "script") == 0 || g_ascii_strcasecmp(name, "style") == 0)) continue;
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = n->children; c; c = c->next) children.push_back(c);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  xmlFreeDoc(doc);
  return out;
}

json::object build_mail_message_record(std::string_view bytes, std::uint32_t uid, const std::vector<std::string>& flags,
                                       std::string_view mailbox) {
  auto msg = parse_message(bytes);
  if (!msg) return fallback_record(bytes, uid, flags, mailbox);
  auto* m = msg.get();

  json::object r;
  r["uid"] = uid;
  std::string message_id = text_or_empty(g_mime_message_get_message_id(m));
  if (message_id.empty()) message_id = text_or_empty(g_mime_object_get_header(GMIME_OBJECT(m), "Message-ID"));
  r["messageId"] = normalize_message_id(message_id);
  r["subject"] = text_or_empty(g_mime_message_get_subject(m));

  std::vector<InternetAddress*> from;
  flatten_addresses(g_mime_message_get_from(m), from);
  InternetAddress* first = from.empty() ? nullptr : from.front();
  std::string from_text;
  if (first) {
    const auto name = address_name(first);
    const auto addr = address_addr(first);
    from_text = name.empty() ? addr : fmt::format("{} <{}>", name, addr);
  }
  r["fromText"] = from_text;
  r["from"] = address_entry(first);
  r["to"] = address_list(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_TO));
  r["cc"] = address_list(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_CC));
  r["replyTo"] = address_list(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_REPLY_TO));
  r["date"] = rfc3339_date(m);

  Parts parts;
  walk(g_mime_message_get_mime_part(m), parts);
  const auto html = part_text(parts.html);
  r["text"] = cut(parts.text ? part_text(parts.text) : html_to_text(html));
  r["html"] = cut(html);
  r["size"] = bytes.size();
  r["flags"] = json::value_from(flags);
  r["mailbox"] = mailbox;

  json::array attachments;
  std::size_t k = 0;
  for (auto* part : parts.attachments) {
    auto name = attachment_file_name(part);
    if (common::trim_unicode(name, common::InvalidBytes::keep).empty()) name = fmt::format("att-{}-{}.bin", uid, k);
    json::object a;
    a["name"] = std::move(name);
    a["contentType"] = content_type_text(part);
    a["size"] = decoded_content(part).size();
    attachments.push_back(std::move(a));
    ++k;
  }
  r["attachments"] = std::move(attachments);

  json::object headers;
  if (auto v = id_list_header(m, "In-Reply-To"); !v.empty()) headers["in-reply-to"] = v;
  if (auto v = id_list_header(m, "References"); !v.empty()) headers["references"] = v;
  r["headers"] = std::move(headers);
  return r;
}

std::vector<MailAttachmentFile> parse_mail_message(std::string_view bytes) {
  auto msg = parse_message(bytes);
  if (!msg) return {};
  Parts parts;
  walk(g_mime_message_get_mime_part(msg.get()), parts);
  std::vector<MailAttachmentFile> out;
  for (auto* part : parts.attachments) out.push_back({attachment_file_name(part), decoded_content(part)});
  return out;
}

}  // namespace cvn::mail
