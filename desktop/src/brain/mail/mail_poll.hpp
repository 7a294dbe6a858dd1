#pragma once
// One look at a watched mailbox: which messages arrived since the last
// look, by UID under the mailbox's UIDVALIDITY, so each is seen once. The
// first look only records where the mailbox stands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "brain/mail/email_account.hpp"
#include "brain/mail/imap_fetch.hpp"
#include "brain/mail/imap_session.hpp"
#include "common/result.hpp"

namespace cvn::mail {

// At most this many messages per look, the oldest first.
inline constexpr std::size_t kMailPollBatch = 20;

struct MailWatch {
  std::string credential;  // trimmed, never empty
  std::string mailbox;     // trimmed, "INBOX" when empty
  std::uint32_t every_minutes = 5;
  bool only_unseen = true;
  std::string after_read;  // as written
  std::string move_to;     // trimmed
};

struct MailPollResult {
  std::vector<FetchedMail> messages;  // oldest first
  std::uint64_t uid_validity = 0;
  std::uint64_t next_uid = 0;
  bool baseline = false;
};

// The watch of a `trigger.email` node's params, or nothing when it is not
// enabled or names no credential.
std::optional<MailWatch> read_mail_watch(const boost::json::value& params);

// The key tying a stored poll state to its credential and mailbox.
std::string mail_watch_box_key(const MailWatch& watch);

// The stored `lastUid` when the state is for this box and UIDVALIDITY.
std::optional<std::uint64_t> mail_poll_state_last_uid(const boost::json::value& state, std::string_view box_key,
                                                      std::uint64_t uid_validity);

// `state` is the watch's stored poll state (null when there is none).
boost::asio::awaitable<Result<MailPollResult>> poll_mailbox_for_new_mail(EmailAccount account, MailWatch watch,
                                                                         boost::json::value state,
                                                                         ImapSettings settings = {});

boost::asio::awaitable<Status> apply_watch_after_read(EmailAccount account, MailWatch watch,
                                                      std::vector<std::uint32_t> uids, ImapSettings settings = {});

}  // namespace cvn::mail
