#include "brain/mail/mail_actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brain/mail/imap_fetch.hpp"
#include "common/text.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mail {

using boost::asio::awaitable;

namespace {

// The atoms of the server's CAPABILITY answer, compared exactly.
awaitable<Result<std::vector<std::string>>> capabilities(ImapSession& session, const ImapSettings& settings) {
  std::vector<std::string> caps;
  ImapSession::UntaggedHandler on_untagged = [&](ImapResponse& r) {
    if (r.keyword != "CAPABILITY") return;
    for (const auto& v : r.data) {
      if (v.kind == ImapValue::Kind::atom) caps.push_back(v.text);
    }
  };
  auto cmd = ImapCommand("CAPABILITY");
  auto done = co_await run_imap_step(session, std::move(cmd), settings.step_timeout,
                                     "IMAP: CAPABILITY timed out.", "IMAP capabilities: ", std::move(on_untagged));
  if (!done) co_return fail(done.error());
  co_return caps;
}

bool has(const std::vector<std::string>& caps, std::string_view atom) {
  return std::find(caps.begin(), caps.end(), atom) != caps.end();
}

}  // namespace

MailAfterRead parse_mail_action(std::string_view text) {
  if (text == "markSeen") return MailAfterRead::mark_seen;
  if (text == "delete") return MailAfterRead::remove;
  if (text == "move") return MailAfterRead::move;
  return MailAfterRead::none;
}

awaitable<Status> store_imap_flags(ImapSession& session, std::string_view uid_set, std::string_view change,
                                   const ImapSettings& settings) {
  auto cmd = ImapCommand("UID STORE").raw(uid_set).raw(change);
  co_return co_await run_imap_step(session, std::move(cmd), settings.step_timeout, "IMAP: STORE timed out.",
                                   "IMAP store: ");
}

awaitable<Status> expunge_imap_messages(ImapSession& session, std::string_view uid_set, const ImapSettings& settings) {
  auto caps = co_await capabilities(session, settings);
  if (!caps) co_return fail(caps.error());
  auto cmd = has(*caps, "UIDPLUS") ? ImapCommand("UID EXPUNGE").raw(uid_set) : ImapCommand("EXPUNGE");
  co_return co_await run_imap_step(session, std::move(cmd), settings.step_timeout, "IMAP: EXPUNGE timed out.",
                                   "IMAP expunge: ");
}

namespace {

awaitable<Status> apply_here(EmailAccount account, std::string mailbox, std::vector<std::uint32_t> uids,
                             MailAfterRead action, std::string move_to, ImapSettings settings) {
  auto session = co_await open_imap_session_here(std::move(account), settings);
  if (!session) co_return fail(session.error());
  auto selected = co_await select_imap_mailbox(*session, mailbox, settings);
  if (!selected) co_return fail(selected.error());
  const auto set = join_imap_uid_set(uids);

  Status done = ok();
  switch (action) {
    case MailAfterRead::none:
      break;
    case MailAfterRead::mark_seen:
      done = co_await store_imap_flags(*session, set, "+FLAGS.SILENT (\\Seen)", settings);
      break;
    case MailAfterRead::remove:
      done = co_await store_imap_flags(*session, set, "+FLAGS.SILENT (\\Deleted)", settings);
      if (done) done = co_await expunge_imap_messages(*session, set, settings);
      break;
    case MailAfterRead::move: {
      const std::string target(common::trim_unicode(move_to, common::InvalidBytes::keep));
      if (target.empty()) co_return fail("Move to is empty.");
      auto caps = co_await capabilities(*session, settings);
      if (!caps) co_return fail(caps.error());
      const auto encoded = encode_imap_mailbox_name(target);
      if (has(*caps, "MOVE")) {
        auto cmd = ImapCommand("UID MOVE").raw(set);
        cmd.string(encoded);
        const auto prefix = fmt::format("IMAP: could not move to “{}”: ", target);
        done = co_await run_imap_step(*session, std::move(cmd), settings.step_timeout, "IMAP: MOVE timed out.", prefix);
        break;
      }
      auto cmd = ImapCommand("UID COPY").raw(set);
      cmd.string(encoded);
      const auto prefix = fmt::format("IMAP: could not copy to “{}”: ", target);
      done = co_await run_imap_step(*session, std::move(cmd), settings.step_timeout, "IMAP: COPY timed out.", prefix);
      if (done) done = co_await store_imap_flags(*session, set, "+FLAGS.SILENT (\\Deleted)", settings);
      if (done) done = co_await expunge_imap_messages(*session, set, settings);
      break;
    }
  }
  if (!done) co_return done;
  co_await logout_imap_session(*session, settings);
  co_return ok();
}

}  // namespace

awaitable<Status> apply_after_read_action(EmailAccount account, std::string mailbox, std::vector<std::uint32_t> uids,
                                          MailAfterRead action, std::string move_to, ImapSettings settings) {
  if (uids.empty() || action == MailAfterRead::none) co_return ok();
  auto body = apply_here(std::move(account), std::move(mailbox), std::move(uids), action, std::move(move_to),
                         std::move(settings));
  co_return co_await on_own_strand(std::move(body));
}

}  // namespace cvn::mail
