#include "brain/mail/mail_poll.hpp"

#include <algorithm>
#include <cmath>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "brain/mail/mail_actions.hpp"
#include "common/json_convert.hpp"
#include "store/store_updates.hpp"
#include "common/text.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mail {

namespace json = boost::json;
using boost::asio::awaitable;

namespace {

constexpr std::uint64_t kMaxUid = 4294967295;

const json::value& member(const json::object& o, std::string_view key) {
  static const json::value absent;
  const auto* m = o.if_contains(key);
  return m ? *m : absent;
}

std::string trimmed_text(const json::value& v) {
  return common::trim_unicode(json_value_to_js_string_or_empty(v), common::InvalidBytes::keep);
}

// A whole non-negative JSON number.
std::optional<std::uint64_t> whole_number(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64()) return v.get_int64() >= 0 ? std::optional<std::uint64_t>(v.get_int64()) : std::nullopt;
  if (v.is_double()) {
    const double d = v.get_double();
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 18446744073709551616.0) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<MailWatch> read_mail_watch(const json::value& params) {
  const auto* p = params.if_object();
  if (!p || !json_value_is_truthy(member(*p, "enabled"))) return std::nullopt;
  MailWatch w;
  w.credential = trimmed_text(member(*p, "credential"));
  if (w.credential.empty()) return std::nullopt;
  w.mailbox = trimmed_text(member(*p, "mailbox"));
  if (w.mailbox.empty()) w.mailbox = "INBOX";
  const double every = json_value_to_f64(member(*p, "everyMinutes"));
  w.every_minutes = std::isfinite(every) && every > 0 ? static_cast<std::uint32_t>(std::clamp(every, 1.0, 10080.0)) : 5;
  const auto& unseen = member(*p, "onlyUnseen");
  w.only_unseen = unseen.is_null() ? true : json_value_is_truthy(unseen);
  w.after_read = json_value_to_js_string_or_empty(member(*p, "afterRead"));
  w.move_to = trimmed_text(member(*p, "moveTo"));
  return w;
}

std::string mail_watch_box_key(const MailWatch& watch) { return store::mailbox_state_key(watch.credential, watch.mailbox); }

std::optional<std::uint64_t> mail_poll_state_last_uid(const json::value& state, std::string_view box_key,
                                                      std::uint64_t uid_validity) {
  const auto* s = state.if_object();
  if (!s) return std::nullopt;
  const auto* box = member(*s, "box").if_string();
  if (!box || *box != box_key) return std::nullopt;
  const auto validity = whole_number(member(*s, "uidValidity"));
  if (!validity || *validity != uid_validity) return std::nullopt;
  return whole_number(member(*s, "lastUid"));
}

namespace {

awaitable<Result<MailPollResult>> poll_here(EmailAccount account, MailWatch watch, json::value state,
                                            ImapSettings settings) {
  auto session = co_await open_imap_session_here(std::move(account), settings);
  if (!session) co_return fail(session.error());
  auto selected = co_await select_imap_mailbox(*session, watch.mailbox, settings);
  if (!selected) co_return fail(selected.error());

  MailPollResult result;
  result.uid_validity = selected->uid_validity.value_or(0);
  const auto last_uid = mail_poll_state_last_uid(state, mail_watch_box_key(watch), result.uid_validity);

  if (last_uid) {
    const std::uint64_t n = *last_uid >= kMaxUid ? kMaxUid : *last_uid + 1;
    auto criterion = fmt::format("UID {}:*", n);
    if (watch.only_unseen) criterion += " UNSEEN";
    auto found = co_await search_imap_uids(*session, criterion, settings);
    if (!found) co_return fail(found.error());
    // "n:*" also matches the highest UID when that is below n.
    std::vector<std::uint32_t> fresh;
    for (auto uid : *found) {
      if (uid > *last_uid) fresh.push_back(uid);
    }
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    if (fresh.size() > kMailPollBatch) fresh.resize(kMailPollBatch);
    auto mails = co_await fetch_messages_by_uid(*session, std::move(fresh), watch.mailbox, settings);
    if (!mails) co_return fail(mails.error());
    co_await logout_imap_session(*session, settings);
    result.messages = std::move(*mails);
    result.next_uid = n;
    co_return result;
  }

  if (selected->uid_next) {
    result.next_uid = *selected->uid_next;
  } else {
    auto all = co_await search_imap_uids(*session, "ALL", settings);
    if (!all) co_return fail(all.error());
    const auto highest = all->empty() ? 0 : *std::max_element(all->begin(), all->end());
    result.next_uid = all->empty() ? 1 : std::min<std::uint64_t>(std::uint64_t{highest} + 1, kMaxUid);
  }
  co_await logout_imap_session(*session, settings);
  result.baseline = true;
  co_return result;
}

}  // namespace

awaitable<Result<MailPollResult>> poll_mailbox_for_new_mail(EmailAccount account, MailWatch watch, json::value state,
                                                            ImapSettings settings) {
  auto body = poll_here(std::move(account), std::move(watch), std::move(state), std::move(settings));
  co_return co_await on_own_strand(std::move(body));
}

awaitable<Status> apply_watch_after_read(EmailAccount account, MailWatch watch, std::vector<std::uint32_t> uids,
                                         ImapSettings settings) {
  const auto action = parse_mail_action(watch.after_read);
  co_return co_await apply_after_read_action(std::move(account), watch.mailbox, std::move(uids), action,
                                             watch.move_to, std::move(settings));
}

}  // namespace cvn::mail
