#include "brain/mail/email_account.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace cvn::mail {
namespace {

namespace json = boost::json;

json::array creds(std::string_view text) { return json::parse(text).as_array(); }

struct AccountCase {
  const char* label;
  const char* data;  // the credential's `data`
  MailDirection direction;
  const char* host;
  int port;  // 0: expect the error below
  MailSecurity security;
  const char* error;
};

TEST(FindEmailAccount, PortsSecurityAndTheirRules) {
  using enum MailSecurity;
  const auto R = MailDirection::reading;
  const auto S = MailDirection::sending;
  const AccountCase cases[] = {
      {"port as text, no security", R"({"host":" mail.example.com ","port":"465"})", R, "mail.example.com", 465, tls, ""},
      {"unknown port reading", R"({"host":"h","port":2525})", R, "h", 2525, tls, ""},
      {"unknown port sending", R"({"host":"h","port":2525})", S, "h", 2525, starttls, ""},
      {"143 derives starttls", R"({"host":"h","port":143})", R, "h", 143, starttls, ""},
      {"SSL in capitals", R"({"host":"h","port":465,"security":" SSL "})", R, "h", 465, tls, ""},
      {"plain is none", R"({"host":"h","port":143,"security":"plain"})", R, "h", 143, none, ""},
      {"none on 993 accepted", R"({"host":"h","port":993,"security":"none"})", R, "h", 993, none, ""},
      {"tls on 587", R"({"host":"h","port":587,"security":"tls"})", S, "", 0, tls,
       "Port 587 expects STARTTLS — set security to starttls."},
      {"starttls on 993", R"({"host":"h","port":993,"security":"starttls"})", R, "", 0, tls,
       "Port 993 expects implicit TLS — set security to tls."},
      {"unknown security derives", R"({"host":"h","port":587,"security":"weird"})", S, "h", 587, starttls, ""},
      {"port 0", R"({"host":"h","port":0})", R, "h", 993, tls, ""},
      {"port -1", R"({"host":"h","port":-1})", S, "h", 587, starttls, ""},
      {"port 70000", R"({"host":"h","port":70000})", R, "h", 993, tls, ""},
      {"port not a number", R"({"host":"h","port":"abc"})", S, "h", 587, starttls, ""},
      {"fraction cut", R"({"host":"h","port":993.9})", R, "h", 993, tls, ""},
      {"no host", R"({"host":"  ","port":993})", R, "", 0, tls, "Credential “work” has no host."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    json::array list;
    list.push_back(json::object{{"name", "Work"}, {"kind", "imap"}, {"data", json::parse(c.data)}});
    auto a = find_email_account(list, " work ", c.direction);
    if (c.port == 0) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(), c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->security, c.security);
  }
}

TEST(FindEmailAccount, NamesUserPasswordAndFrom) {
  const auto list = creds(R"([
    {"name":" Work ","data":{"host":"h","user":"  me@example.com ","password":"  spaced  ","from":" Me <me@example.com> "}},
    {"name":"work","data":{"host":"second"}}])");
  auto a = find_email_account(list, "WORK", MailDirection::reading);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "h") << "the first of two equal names";
  EXPECT_EQ(a->user, "me@example.com");
  EXPECT_EQ(a->password, "  spaced  ");
  EXPECT_EQ(a->from, "Me <me@example.com>");

  EXPECT_EQ(find_email_account(list, "  ", MailDirection::reading).error(), "No credential selected.");
  EXPECT_EQ(find_email_account(list, " Home ", MailDirection::reading).error(),
            "No credential named “Home”. Add it under Credentials.");
}

TEST(ResolveEmailAccount, ChoosesByDirectionHintAndCount) {
  const auto list = creds(R"([
    {"name":"In","kind":"imap","data":{"host":"imap.example.com","user":"in@example.com"}},
    {"name":"Out A","data":{"host":"smtp.example.com","from":"A <a@example.com>"}},
    {"name":"Out B","kind":"smtp","data":{"host":"smtp.example.com","user":"b@example.com"}},
    {"name":"Reader","data":{"host":"imap2.example.com","from":"  "}},
    {"name":"Hostless","data":{"from":"c@example.com"}},
    {"name":"Other","kind":"webhook","data":{"host":"x"}},
    {"name":"Caps","kind":"IMAP","data":{"host":"x"}}])");

  auto by_hint = resolve_email_account(list, "", "Someone <a@example.com>", MailDirection::sending);
  ASSERT_TRUE(by_hint);
  EXPECT_EQ(by_hint->from, "A <a@example.com>");

  EXPECT_EQ(resolve_email_account(list, "", "A@Example.com", MailDirection::sending).error(),
            "2 email accounts are set up (a@example.com, b@example.com). Say which one this step should use — its "
            "address is enough.");
  EXPECT_EQ(resolve_email_account(list, "", "", MailDirection::reading).error(),
            "2 email accounts are set up (in@example.com, Reader). Say which one this step should use — its address "
            "is enough.");

  auto named = resolve_email_account(list, " reader ", "", MailDirection::sending);
  ASSERT_TRUE(named) << "a name is looked up whatever the direction";
  EXPECT_EQ(named->host, "imap2.example.com");

  EXPECT_EQ(resolve_email_account(creds("[]"), "", "", MailDirection::reading).error(),
            "No email account to read from is set up yet. Add one under Credentials.");
  EXPECT_EQ(resolve_email_account(creds(R"([{"kind":"imap","data":{"host":"h"}}])"), "", "", MailDirection::sending)
                .error(),
            "No email account to send from is set up yet. Add one under Credentials.");
  EXPECT_EQ(resolve_email_account(creds(R"([{"kind":"imap","data":{"host":"h"}}])"), "", "", MailDirection::reading)
                .error(),
            "No credential selected.")
      << "the only candidate has no name";
}

TEST(CredentialServesDirection, KindsAndContents) {
  struct Case {
    const char* credential;
    bool reading;
    bool sending;
  };
  const Case cases[] = {
      {R"({"kind":"imap","data":{}})", true, false},
      {R"({"kind":"smtp","data":{}})", false, true},
      {R"({"kind":"SMTP","data":{"host":"h"}})", false, false},
      {R"({"kind":"webhook","data":{"host":"h"}})", false, false},
      {R"({"data":{"host":"h","from":"a@b.c"}})", false, true},
      {R"({"data":{"host":"h","from":" "}})", true, false},
      {R"({"data":{"from":"a@b.c"}})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credential);
    const auto v = json::parse(c.credential);
    EXPECT_EQ(credential_serves_direction(v, MailDirection::reading), c.reading);
    EXPECT_EQ(credential_serves_direction(v, MailDirection::sending), c.sending);
  }
}

TEST(EmailCredentialIsForReading, ByKindThenFrom) {
  const auto list = creds(R"([
    {"name":"S","kind":"smtp","data":{}},
    {"name":"I","kind":"imap","data":{"from":"x@y.z"}},
    {"name":"F","data":{"from":"x@y.z"}},
    {"name":"E","data":{"from":"  "}}])");
  EXPECT_FALSE(email_credential_is_for_reading(list, "s"));
  EXPECT_TRUE(email_credential_is_for_reading(list, " i "));
  EXPECT_FALSE(email_credential_is_for_reading(list, "F"));
  EXPECT_TRUE(email_credential_is_for_reading(list, "E"));
  EXPECT_TRUE(email_credential_is_for_reading(list, "missing"));
  EXPECT_TRUE(email_credential_is_for_reading(creds("[]"), "S"));
}

TEST(ParseBareEmailAddress, Forms) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: none
  };
  const Case cases[] = {
      {" Ann Example <ann@example.com> ", "ann@example.com"},
      {"ann@example.com", "ann@example.com"},
      {"<ann@example.com>", "ann@example.com"},
      {"ann @example.com", nullptr},
      {"ann\u3000x@example.com", nullptr},
      {"Ann <>", nullptr},
      {"no at sign", nullptr},
      {"ann@example.com>", "ann@example.com>"},
      {"A <x> <ann@example.com>", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = parse_bare_email_address(c.text);
    if (!c.address) {
      EXPECT_FALSE(a) << *a;
    } else {
      ASSERT_TRUE(a);
      EXPECT_EQ(*a, c.address);
    }
  }
  EXPECT_EQ(email_account_address(json::parse(R"({"data":{"from":"nope","user":"U <u@x.y>"}})")), "u@x.y");
  EXPECT_EQ(email_account_address(json::parse(R"({"data":{}})")), "");
}

}  // namespace
}  // namespace cvn::mail
