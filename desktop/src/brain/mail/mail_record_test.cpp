#include "brain/mail/mail_record.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::mail {
namespace {

namespace json = boost::json;

std::vector<std::string> keys(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

const std::string kPlain =
    "From: \"Ann Example\" <ann@example.com>\r\n"
    "To: bob@example.com, Team: carl@example.com, \"Dee\" <dee@example.com>;\r\n"
    "Cc: =?UTF-8?Q?J=C3=BCrgen?= <juergen@example.com>\r\n"
    "Reply-To: replies@example.com\r\n"
    "Subject: =?UTF-8?B?R3LDvMOfZQ==?= from Ann\r\n"
    "Message-ID: <abc.123@example.com>\r\n"
    "In-Reply-To: <parent@example.com>\r\n"
    "References: <root@example.com>\r\n <parent@example.com>\r\n"
    "Date: Wed, 12 Mar 2025 10:15:30 +0000\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Caf=E9 at noon.\r\n";

TEST(BuildMailMessageRecord, PlainMessageInKeyOrder) {
  const auto r = build_mail_message_record(kPlain, 17, {"\\Seen", "$Label"}, "INBOX");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"uid", "messageId", "subject", "fromText", "from", "to", "cc", "replyTo",
                                               "date", "text", "html", "size", "flags", "mailbox", "attachments",
                                               "headers"}));
  EXPECT_EQ(json::serialize(r),
            json::serialize(json::parse(R"({
    "uid": 17, "messageId": "<abc.123@example.com>", "subject": "Grüße from Ann",
    "fromText": "Ann Example <ann@example.com>",
    "from": {"name": "Ann Example", "address": "ann@example.com"},
    "to": [{"name": "", "address": "bob@example.com"}, {"name": "", "address": "carl@example.com"},
           {"name": "Dee", "address": "dee@example.com"}],
    "cc": [{"name": "Jürgen", "address": "juergen@example.com"}],
    "replyTo": [{"name": "", "address": "replies@example.com"}],
    "date": "2025-03-12T10:15:30Z", "text": "Café at noon.\r\n", "html": "",
    "size": )" + std::to_string(kPlain.size()) + R"(, "flags": ["\\Seen", "$Label"], "mailbox": "INBOX",
    "attachments": [],
    "headers": {"in-reply-to": "parent@example.com", "references": "root@example.com parent@example.com"}})")));
}

TEST(BuildMailMessageRecord, AlternativesDatesAndIds) {
  const std::string m =
      "From: bob@example.com\r\n"
      "Message-ID: id-1@example.com\r\n"
      "Date: Wed, 12 Mar 2025 10:15:30 -0500\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=b1\r\n"
      "\r\n"
      "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello plain\r\n"
      "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hello <b>html</b></p>\r\n"
      "--b1--\r\n";
  const auto r = build_mail_message_record(m, 1, {}, "Archive");
  EXPECT_EQ(r.at("fromText"), "bob@example.com");
  EXPECT_EQ(r.at("from").at("name"), "");
  EXPECT_EQ(r.at("messageId"), "<id-1@example.com>");
  EXPECT_EQ(r.at("date"), "2025-03-12T10:15:30-05:00") << "the written local time, not converted";
  EXPECT_EQ(r.at("text"), "Hello plain");
  EXPECT_EQ(r.at("html"), "<p>Hello <b>html</b></p>");
  EXPECT_EQ(r.at("attachments"), json::array());
  EXPECT_EQ(r.at("headers"), json::object());

  const auto undated = build_mail_message_record("Subject: x\r\nDate: not a date\r\n\r\nbody\r\n", 2, {}, "INBOX");
  EXPECT_TRUE(undated.at("date").is_null());
  EXPECT_EQ(undated.at("fromText"), "");
  EXPECT_EQ(undated.at("from"), (json::object{{"name", ""}, {"address", ""}}));
  EXPECT_EQ(undated.at("messageId"), "");
}

TEST(BuildMailMessageRecord, AttachmentsNamedTypedAndSized) {
  const std::string m =
      "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=mix\r\n\r\n"
      "--mix\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
      "--mix\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "aGVsbG8gd29ybGQ=\r\n"
      "--mix\r\nContent-Type: image/png\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "AAECAw==\r\n"
      "--mix\r\nContent-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt\r\n\r\n"
      "plain bytes\r\n"
      "--mix\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
      "notes\r\n"
      "--mix\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n"
      "--mix--\r\n";
  const auto r = build_mail_message_record(m, 42, {}, "INBOX");
  EXPECT_EQ(r.at("text"), "See attached.");
  EXPECT_EQ(json::serialize(r.at("attachments")),
            json::serialize(json::parse(R"([
      {"name": "report.pdf", "contentType": "application/pdf", "size": 11},
      {"name": "att-42-1.bin", "contentType": "image/png", "size": 4},
      {"name": "résumé.txt", "contentType": "application/octet-stream", "size": 11},
      {"name": "notes.txt", "contentType": "text/plain", "size": 5},
      {"name": "att-42-4.bin", "contentType": "message/rfc822", "size": 28}])")));

  const auto files = parse_mail_message(m);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].name, "report.pdf");
  EXPECT_EQ(files[0].content, "hello world");
  EXPECT_EQ(files[1].name, "") << "the saving view has no generated names";
  EXPECT_EQ(files[1].content, std::string("\0\1\2\3", 4));
  EXPECT_EQ(files[2].name, "résumé.txt");
}

TEST(BuildMailMessageRecord, HtmlOnlyMessageGivesItsTextToo) {
  const std::string m =
      "Subject: news\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><head><style>p{color:red}</style></head><body><p>Fish &amp; chips &lt;3</p>"
      "<script>alert(1)</script><p>caf&eacute;&nbsp;ok</p></body></html>\r\n";
  const auto r = build_mail_message_record(m, 5, {}, "INBOX");
  EXPECT_EQ(r.at("text"), "Fish & chips <3caf\u00e9\u00a0ok");
  EXPECT_TRUE(r.at("html").as_string().starts_with("<html>"));
}

TEST(BuildMailMessageRecord, BodiesCutByCharacters) {
  std::string body;
  for (int i = 0; i < 250'000; ++i) body += "\xC3\xA9";  // é, two bytes each
  const auto r = build_mail_message_record("Subject: long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body,
                                           3, {}, "INBOX");
  const auto& text = r.at("text").as_string();
  EXPECT_EQ(text.size(), 2 * kMailBodyCharLimit);
  EXPECT_EQ(std::string_view(text).substr(text.size() - 2), "\xC3\xA9");
}

TEST(BuildMailMessageRecord, UnreadableBytesGiveTheFallbackRecord) {
  const std::string bytes = "no headers at all \xFF\xFE here\n";
  const auto r = build_mail_message_record(bytes, 8, {"\\Seen"}, "INBOX");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"uid", "messageId", "subject", "from", "fromText", "to", "cc", "replyTo",
                                               "date", "text", "html", "size", "flags", "mailbox", "attachments",
                                               "headers"}));
  EXPECT_EQ(r.at("text"), "no headers at all \uFFFD\uFFFD here\n");
  EXPECT_EQ(r.at("size"), bytes.size());
  EXPECT_TRUE(r.at("date").is_null());
  EXPECT_TRUE(parse_mail_message(bytes).empty());
}

TEST(NormalizeMessageId, Forms) {
  EXPECT_EQ(normalize_message_id("  <a@b>  "), "<a@b>");
  EXPECT_EQ(normalize_message_id(" a@b "), "<a@b>");
  EXPECT_EQ(normalize_message_id("   "), "");
}

}  // namespace
}  // namespace cvn::mail
