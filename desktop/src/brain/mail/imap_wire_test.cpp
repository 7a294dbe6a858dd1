#include "brain/mail/imap_wire.hpp"

#include <gtest/gtest.h>

namespace cvn::mail {
namespace {

std::vector<std::string> frame_all(std::string_view stream, std::size_t chunk) {
  ImapResponseFramer f;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    f.feed(stream.substr(i, chunk));
    for (;;) {
      auto r = f.take();
      EXPECT_TRUE(r) << r.error();
      if (!r || !*r) break;
      out.push_back(**r);
    }
  }
  return out;
}

TEST(ImapResponseFramer, CutsResponsesWithLiteralsWhateverTheChunks) {
  const std::string stream =
      "* 2 EXISTS\r\n"
      "* 1 FETCH (UID 5 BODY[] {12}\r\nline1\r\n{3}\r\n FLAGS (\\Seen))\r\n"
      "A1 OK done\r\n";
  for (std::size_t chunk : {1, 2, 7, 1000}) {
    SCOPED_TRACE(chunk);
    const auto responses = frame_all(stream, chunk);
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0], "* 2 EXISTS\r\n");
    EXPECT_EQ(responses[1], "* 1 FETCH (UID 5 BODY[] {12}\r\nline1\r\n{3}\r\n FLAGS (\\Seen))\r\n")
        << "a literal's own bytes may look like a literal announcement";
    EXPECT_EQ(responses[2], "A1 OK done\r\n");
  }
}

TEST(ImapResponseFramer, RefusesWhatPassesTheLimits) {
  struct Case {
    const char* label;
    std::string stream;
  };
  const Case cases[] = {
      {"a line over 1 MiB", "* SEARCH " + std::string(kMaxImapLineBytes, '1')},
      {"a line over 1 MiB without its end yet", std::string(kMaxImapLineBytes + 1, 'x')},
      {"a literal over 64 MiB", "* 1 FETCH (BODY[] {67108865}\r\n"},
      {"literals of one response together over 64 MiB",
       "* 1 FETCH (BODY[] {" + std::to_string(kMaxImapLiteralBytes) + "}\r\n" + std::string(kMaxImapLiteralBytes, 'a') +
           " X {1}\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImapResponseFramer f;
    f.feed(c.stream);
    auto r = f.take();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kImapTooMuch);
  }
}

TEST(ParseImapResponse, StatusResponsesKeepTheirTextAsSent) {
  auto tagged = parse_imap_response("A3 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->kind, ImapResponse::Kind::tagged);
  EXPECT_EQ(tagged->tag, "A3");
  EXPECT_EQ(tagged->keyword, "NO");
  EXPECT_EQ(tagged->code, "AUTHENTICATIONFAILED");
  EXPECT_EQ(tagged->text, "NO [AUTHENTICATIONFAILED] Authentication failed.");

  auto untagged = parse_imap_response("* ok [UIDVALIDITY 1700000000] UIDs valid\r\n");
  ASSERT_TRUE(untagged);
  EXPECT_EQ(untagged->keyword, "OK");
  EXPECT_EQ(untagged->code, "UIDVALIDITY 1700000000");

  auto cont = parse_imap_response("+ go ahead\r\n");
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->kind, ImapResponse::Kind::continuation);

  auto bye = parse_imap_response("* BYE Server shutting down\r\n");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->keyword, "BYE");
  EXPECT_EQ(bye->text, "BYE Server shutting down");

  auto exists = parse_imap_response("* 12 EXISTS\r\n");
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->number, 12u);
  EXPECT_EQ(exists->keyword, "EXISTS");

  EXPECT_FALSE(parse_imap_response("\r\n"));
}

TEST(ReadFetchItems, ItemsInAnyOrderAndCase) {
  struct Case {
    const char* response;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint64_t> size;
    std::vector<std::string> flags;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"* 1 FETCH (UID 7 RFC822.SIZE 1234)\r\n", 7, 1234, {}, std::nullopt},
      {"* 1 fetch (body[] {5}\r\nab\r\nc flags (\\SEEN $Label \\answered) uid 9)\r\n", 9, std::nullopt,
       {"\\Seen", "$Label", "\\Answered"}, "ab\r\nc"},
      {"* 1 FETCH (BODY[HEADER] \"Subject: x\" UID 3 FLAGS ())\r\n", 3, std::nullopt, {}, "Subject: x"},
      {"* 1 FETCH (UID 4 BODY[] NIL)\r\n", 4, std::nullopt, {}, std::nullopt},
      {"* 1 FETCH (MODSEQ (12) UID 5 BODY[]<0> {1}\r\nx)\r\n", 5, std::nullopt, {}, "x"},
      {"* 1 FETCH (FLAGS (\\Seen))\r\n", std::nullopt, std::nullopt, {"\\Seen"}, std::nullopt},
      {"* 1 FETCH (UID 99999999999)\r\n", std::nullopt, std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    auto r = parse_imap_response(c.response);
    ASSERT_TRUE(r);
    auto items = read_fetch_items(*r);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->uid, c.uid);
    EXPECT_EQ(items->size, c.size);
    EXPECT_EQ(items->flags, c.flags);
    EXPECT_EQ(items->body, c.body);
  }
  auto exists = parse_imap_response("* 3 EXISTS\r\n");
  EXPECT_FALSE(read_fetch_items(*exists));
}

TEST(ImapCommand, StringsGoQuotedOrAsLiterals) {
  auto login = ImapCommand("LOGIN");
  login.string("me@example.com").string("");
  ASSERT_EQ(login.pieces().size(), 1u);
  EXPECT_EQ(login.pieces()[0].bytes, "LOGIN \"me@example.com\" \"\"");

  auto quoting = ImapCommand("LOGIN");
  quoting.string("a\"b\\c").string("pw");
  EXPECT_EQ(quoting.pieces()[0].bytes, "LOGIN \"a\\\"b\\\\c\" \"pw\"");

  auto literal = ImapCommand("LOGIN");
  literal.string("j\xC3\xBCrgen").string("line\r\nbreak");
  ASSERT_EQ(literal.pieces().size(), 4u);
  EXPECT_EQ(literal.pieces()[0].bytes, "LOGIN {7}");
  EXPECT_TRUE(literal.pieces()[1].literal);
  EXPECT_EQ(literal.pieces()[1].bytes, "j\xC3\xBCrgen");
  EXPECT_EQ(literal.pieces()[2].bytes, " {11}");
  EXPECT_EQ(literal.pieces()[3].bytes, "line\r\nbreak");
}

}  // namespace
}  // namespace cvn::mail
