#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brain/mail/imap_fetch.hpp"
#include "brain/mail/imap_session.hpp"

namespace cvn::mail {
namespace {

using namespace std::chrono;

TEST(BuildImapSearchCriterion, FiltersAndDays) {
  // 12 March 2025, 01:00 UTC.
  rt::ManualClock clock(sys_days{year{2025} / March / 12} + hours(1));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* filter;
    double days;
    const char* search;
    const char* criterion;
    const char* error;
  };
  const Case cases[] = {
      {"all", 0, "", "ALL", nullptr},
      {"ALL", 0, "", "UNSEEN", nullptr},
      {"unseen", 0, "", "UNSEEN", nullptr},
      {"", 0, "", "UNSEEN", nullptr},
      {"whatever", 0, "", "UNSEEN", nullptr},
      {"since", 7, "", "SINCE 05-Mar-2025", nullptr},
      {"since", 0, "", "SINCE 11-Mar-2025", nullptr},
      {"since", -3, "", "SINCE 11-Mar-2025", nullptr},
      {"since", nan, "", "SINCE 11-Mar-2025", nullptr},
      {"since", inf, "", "SINCE 11-Mar-2025", nullptr},
      {"since", 0.5, "", "SINCE 12-Mar-2025", nullptr},
      {"since", 99999, "", "SINCE 15-Mar-2015", nullptr},
      {"search", 0, "  FROM \"ann\" SUBJECT report  ", "FROM \"ann\" SUBJECT report", nullptr},
      {"search", 0, " \t ", nullptr, "Search is empty."},
      {"search", 0, "FROM a\r\nA1 LOGOUT", nullptr, "Search must be one line."},
      {"search", 0, "FROM a\nx", nullptr, "Search must be one line."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.days));
    auto r = build_imap_search_criterion(c.filter, c.days, c.search, clock);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.criterion);
    }
  }
}

TEST(EncodeImapMailboxName, ModifiedUtf7) {
  const std::pair<const char*, const char*> cases[] = {
      {"INBOX", "INBOX"},
      {"Sales & Marketing", "Sales &- Marketing"},
      {"Entw\xC3\xBCrfe", "Entw&APw-rfe"},
      {"a\tb", "a&AAk-b"},
      {"\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-"},                // 台北: a slash in base64 becomes a comma
      {"\xF0\x9F\x98\x80 mail", "&2D3eAA- mail"},              // beyond the basic plane: a surrogate pair
      {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"", ""},
  };
  for (const auto& [name, wire] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(encode_imap_mailbox_name(name), wire);
  }
}

TEST(JoinImapUidSet, DecimalJoinedByCommas) {
  EXPECT_EQ(join_imap_uid_set({7, 9, 4294967295u}), "7,9,4294967295");
  EXPECT_EQ(join_imap_uid_set({}), "");
}

TEST(CheckImapHostName, NamesAndAddresses) {
  const std::pair<const char*, bool> valid[] = {
      {"imap.example.com", false}, {"localhost", false}, {"mail-1.example.com.", false}, {"127.0.0.1", true},
      {"::1", true},
  };
  for (const auto& [host, ip] : valid) {
    SCOPED_TRACE(host);
    auto n = check_imap_host_name(host);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(n->is_ip, ip);
  }
  for (const char* host : {"", "bad host", "-x.example.com", "a..b", "1.2.3", "m\xC3\xA4il.example.com", "[::1]"}) {
    SCOPED_TRACE(host);
    auto n = check_imap_host_name(host);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), fmt::format("IMAP: “{}” is not a valid host name.", host));
  }
}

}  // namespace
}  // namespace cvn::mail
