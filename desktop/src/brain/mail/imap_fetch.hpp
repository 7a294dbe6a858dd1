#pragma once
// Reading a mailbox: a person's filter as an IMAP SEARCH criterion, mailbox
// names in modified UTF-7, and search-then-fetch of the newest messages as
// mail message records.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/mail/email_account.hpp"
#include "brain/mail/imap_session.hpp"
#include "common/result.hpp"
#include "rt/time.hpp"

namespace cvn::mail {

// Above this reported size only the header is fetched.
inline constexpr std::uint64_t kFullFetchLimit = 26'214'400;

struct FetchedMail {
  std::string raw;  // the whole message, or "" when only the header was fetched
  boost::json::object record;
  std::uint32_t uid = 0;
};

// "all", "unseen", "since" (with `days`), "search" (with `search`); any
// other filter is "unseen".
Result<std::string> build_imap_search_criterion(std::string_view filter, double days, std::string_view search,
                                                const rt::Clock& clock = rt::system_clock());

std::string encode_imap_mailbox_name(std::string_view name);
std::string join_imap_uid_set(const std::vector<std::uint32_t>& uids);

// Newest first, at most `limit`.
boost::asio::awaitable<Result<std::vector<FetchedMail>>> search_and_fetch_messages(EmailAccount account,
                                                                                   std::string mailbox,
                                                                                   std::string criterion,
                                                                                   std::size_t limit,
                                                                                   ImapSettings settings = {});

// On a session with the mailbox selected; in the order of `uids`, a UID
// the server no longer has skipped.
boost::asio::awaitable<Result<std::vector<FetchedMail>>> fetch_messages_by_uid(ImapSession& session,
                                                                               std::vector<std::uint32_t> uids,
                                                                               std::string mailbox,
                                                                               ImapSettings settings = {});

// Shared by every reading operation: SELECT the mailbox (encoded) under the
// step limit, with the UIDVALIDITY and UIDNEXT of the answer when sent.
struct SelectedMailbox {
  std::optional<std::uint64_t> uid_validity;
  std::optional<std::uint64_t> uid_next;
};
boost::asio::awaitable<Result<SelectedMailbox>> select_imap_mailbox(ImapSession& session, std::string_view mailbox,
                                                                    const ImapSettings& settings);
// "UID SEARCH {criterion}" under the step limit; the UIDs found.
boost::asio::awaitable<Result<std::vector<std::uint32_t>>> search_imap_uids(ImapSession& session,
                                                                            std::string_view criterion,
                                                                            const ImapSettings& settings);

}  // namespace cvn::mail
