#pragma once
// What a reader does with the messages it has just read: nothing, mark them
// seen, delete them or move them, on a connection of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brain/mail/email_account.hpp"
#include "brain/mail/imap_session.hpp"
#include "common/result.hpp"

namespace cvn::mail {

enum class MailAfterRead : int { none = 0, mark_seen = 1, remove = 2, move = 3 };

// "markSeen", "delete", "move", compared exactly; anything else none.
MailAfterRead parse_mail_action(std::string_view text);

boost::asio::awaitable<Status> apply_after_read_action(EmailAccount account, std::string mailbox,
                                                       std::vector<std::uint32_t> uids, MailAfterRead action,
                                                       std::string move_to, ImapSettings settings = {});

// "UID STORE {set} {change}"; FETCH answers dropped.
boost::asio::awaitable<Status> store_imap_flags(ImapSession& session, std::string_view uid_set,
                                                std::string_view change, const ImapSettings& settings);
// Removes the \Deleted messages: by UID when the server has UIDPLUS, else
// every \Deleted message of the mailbox.
boost::asio::awaitable<Status> expunge_imap_messages(ImapSession& session, std::string_view uid_set,
                                                     const ImapSettings& settings);

}  // namespace cvn::mail
