#include "brain/mail/imap_fetch.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include <fmt/format.h>
#include <utf8proc.h>

#include "brain/mail/mail_record.hpp"
#include "common/text.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mail {

using boost::asio::awaitable;

Result<std::string> build_imap_search_criterion(std::string_view filter, double days, std::string_view search,
                                                const rt::Clock& clock) {
  if (filter == "all") return std::string("ALL");
  if (filter == "since") {
    const long whole = std::isfinite(days) && days > 0 ? static_cast<long>(std::min(days, 3650.0)) : 1;
    using namespace std::chrono;
    const auto when = clock.wall_now() - seconds(86'400) * whole;
    const year_month_day ymd{floor<std::chrono::days>(when)};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("SINCE {:02}-{}-{:04}", static_cast<unsigned>(ymd.day()),
                       kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
  }
  if (filter == "search") {
    const auto text = common::trim_unicode(search, common::InvalidBytes::keep);
    if (text.empty()) return fail("Search is empty.");
    if (text.find_first_of("\r\n") != std::string_view::npos) return fail("Search must be one line.");
    return std::string(text);
  }
  return std::string("UNSEEN");
}

std::string encode_imap_mailbox_name(std::string_view name) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out;
  std::vector<unsigned char> run;  // UTF-16 big-endian bytes of the pending run
  auto flush = [&] {
    if (run.empty()) return;
    out += '&';
    std::size_t i = 0;
    for (; i + 2 < run.size(); i += 3) {
      const unsigned v = (run[i] << 16) | (run[i + 1] << 8) | run[i + 2];
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += kAlphabet[(v >> 6) & 63];
      out += kAlphabet[v & 63];
    }
    if (run.size() - i == 1) {
      const unsigned v = run[i] << 16;
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
    } else if (run.size() - i == 2) {
      const unsigned v = (run[i] << 16) | (run[i + 1] << 8);
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += kAlphabet[(v >> 6) & 63];
    }
    out += '-';
    run.clear();
  };
  auto unit = [&](unsigned u) {
    run.push_back(static_cast<unsigned char>(u >> 8));
    run.push_back(static_cast<unsigned char>(u & 0xFF));
  };
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(p, left, &c);
    if (n <= 0) {
      n = 1;
      c = 0xFFFD;
    }
    p += n;
    left -= n;
    if (c >= 0x20 && c <= 0x7E) {
      flush();
      out += c == '&' ? std::string("&-") : std::string(1, static_cast<char>(c));
    } else if (c >= 0x10000) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<unsigned>(c));
    }
  }
  flush();
  return out;
}

std::string join_imap_uid_set(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (auto u : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(u);
  }
  return out;
}

awaitable<Result<SelectedMailbox>> select_imap_mailbox(ImapSession& session, std::string_view mailbox,
                                                       const ImapSettings& settings) {
  SelectedMailbox selected;
  auto cmd = ImapCommand("SELECT");
  cmd.string(encode_imap_mailbox_name(mailbox));
  const auto error_prefix = fmt::format("IMAP: could not open “{}”: ", mailbox);
  ImapSession::UntaggedHandler on_untagged = [&](ImapResponse& r) {
    if (r.keyword != "OK" || r.code.empty()) return;
    const auto space = r.code.find(' ');
    if (space == std::string::npos) return;
    const auto name = r.code.substr(0, space);
    const auto value = parse_imap_number(r.code.substr(space + 1), UINT32_MAX);
    if (name == "UIDVALIDITY") selected.uid_validity = value;
    if (name == "UIDNEXT") selected.uid_next = value;
  };
  auto done = co_await run_imap_step(session, std::move(cmd), settings.step_timeout, "IMAP: SELECT timed out.",
                                     error_prefix, std::move(on_untagged));
  if (!done) co_return fail(done.error());
  co_return selected;
}

awaitable<Result<std::vector<std::uint32_t>>> search_imap_uids(ImapSession& session, std::string_view criterion,
                                                               const ImapSettings& settings) {
  std::vector<std::uint32_t> uids;
  auto cmd = ImapCommand("UID SEARCH").raw(criterion);
  ImapSession::UntaggedHandler on_untagged = [&](ImapResponse& r) {
    if (r.keyword != "SEARCH") return;
    for (const auto& v : r.data) {
      if (v.kind != ImapValue::Kind::atom) continue;
      if (auto n = parse_imap_number(v.text, UINT32_MAX)) uids.push_back(static_cast<std::uint32_t>(*n));
    }
  };
  auto done = co_await run_imap_step(session, std::move(cmd), settings.step_timeout, "IMAP: SEARCH timed out.",
                                     "IMAP search: ", std::move(on_untagged));
  if (!done) co_return fail(done.error());
  co_return uids;
}

awaitable<Result<std::vector<FetchedMail>>> fetch_messages_by_uid(ImapSession& session,
                                                                  std::vector<std::uint32_t> uids,
                                                                  std::string mailbox, ImapSettings settings) {
  std::vector<FetchedMail> out;
  if (uids.empty()) co_return out;

  std::map<std::uint32_t, std::uint64_t> sizes;
  auto size_query = ImapCommand("UID FETCH").raw(join_imap_uid_set(uids)).raw("(UID RFC822.SIZE)");
  ImapSession::UntaggedHandler on_size = [&](ImapResponse& r) {
    auto items = read_fetch_items(r);
    if (items && items->uid && items->size) sizes[*items->uid] = *items->size;
  };
  auto sized = co_await run_imap_step(session, std::move(size_query), settings.step_timeout, "IMAP: FETCH timed out.",
                                      "IMAP fetch: ", std::move(on_size));
  if (!sized) co_return fail(sized.error());

  for (const auto uid : uids) {
    const auto known = sizes.find(uid);
    const bool truncated = known != sizes.end() && known->second > kFullFetchLimit;
    std::optional<ImapFetchItems> found;
    auto query = ImapCommand("UID FETCH")
                     .raw(std::to_string(uid))
                     .raw(truncated ? "(UID FLAGS BODY.PEEK[HEADER])" : "(UID FLAGS BODY.PEEK[])");
    const auto timeout_text = fmt::format("IMAP: fetching message {} timed out.", uid);
    ImapSession::UntaggedHandler on_message = [&](ImapResponse& r) {
      if (found) return;
      auto items = read_fetch_items(r);
      if (items && items->uid == uid) found = std::move(items);
    };
    auto fetched = co_await run_imap_step(session, std::move(query), settings.message_fetch_timeout, timeout_text,
                                          "IMAP fetch: ", std::move(on_message));
    if (!fetched) co_return fail(fetched.error());
    if (!found) continue;  // expunged since the search

    std::string bytes = found->body ? std::move(*found->body) : std::string();
    FetchedMail mail;
    mail.uid = uid;
    mail.record = build_mail_message_record(bytes, uid, found->flags, mailbox);
    if (known != sizes.end()) {
      mail.record["size"] = known->second;
    } else if (found->size) {
      mail.record["size"] = *found->size;
    }
    if (truncated) {
      mail.record["attachments"] = boost::json::array();
      mail.record["truncated"] = true;
    } else {
      mail.raw = std::move(bytes);
    }
    out.push_back(std::move(mail));
  }
  co_return out;
}

namespace {

awaitable<Result<std::vector<FetchedMail>>> search_and_fetch_here(EmailAccount account, std::string mailbox,
                                                                  std::string criterion, std::size_t limit,
                                                                  ImapSettings settings) {
  auto session = co_await open_imap_session_here(std::move(account), settings);
  if (!session) co_return fail(session.error());
  auto selected = co_await select_imap_mailbox(*session, mailbox, settings);
  if (!selected) co_return fail(selected.error());
  auto found = co_await search_imap_uids(*session, criterion, settings);
  if (!found) co_return fail(found.error());

  std::sort(found->begin(), found->end());
  std::vector<std::uint32_t> newest;
  for (auto it = found->rbegin(); it != found->rend() && newest.size() < limit; ++it) newest.push_back(*it);

  auto mails = co_await fetch_messages_by_uid(*session, std::move(newest), mailbox, settings);
  if (!mails) co_return fail(mails.error());
  co_await logout_imap_session(*session, settings);
  co_return std::move(*mails);
}

}  // namespace

awaitable<Result<std::vector<FetchedMail>>> search_and_fetch_messages(EmailAccount account, std::string mailbox,
                                                                      std::string criterion, std::size_t limit,
                                                                      ImapSettings settings) {
  auto body = search_and_fetch_here(std::move(account), std::move(mailbox), std::move(criterion), limit,
                                    std::move(settings));
  co_return co_await on_own_strand(std::move(body));
}

}  // namespace cvn::mail
