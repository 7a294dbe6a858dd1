// Reading mail from one Dovecot on loopback: 1,000 messages of about 20 KB
// through search_and_fetch_messages (search, one size query, one fetch per
// message, a GMime record for each) against Python's imaplib sending the
// same commands and parsing each message with email.message_from_bytes, in
// the same run. Rounds alternate between the two so that the machine's drift
// hits both alike; the ratio is the median round rate of ours over Python's.
// The throughput for 20 messages of 1 MiB is noted for both.
//
//   imap_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brain/mail/imap_fetch.hpp"
#include "rt/runtime.hpp"
#include "support/dovecot_server.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 1000;
constexpr int kBigMessages = 20;

const char* kPython = R"PY(
import email, imaplib, sys, time
host, port, user, password, mailbox, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
start = time.perf_counter()
m = imaplib.IMAP4(host, port)
m.login(user, password)
m.select('"' + mailbox + '"')
typ, data = m.uid('SEARCH', 'ALL')
uids = sorted(int(u) for u in data[0].split())[::-1][:limit]
m.uid('FETCH', ','.join(map(str, uids)), '(UID RFC822.SIZE)')
count = 0
for uid in uids:
    typ, data = m.uid('FETCH', str(uid), '(UID FLAGS BODY.PEEK[])')
    for part in data:
        if isinstance(part, tuple):
            msg = email.message_from_bytes(part[1])
            count += 1
m.logout()
print(time.perf_counter() - start, count)
)PY";

std::string message(int i, std::size_t body_bytes) {
  std::string m = fmt::format(
      "From: \"Sender {0}\" <sender{0}@example.com>\r\nTo: reader@example.com, team@example.com\r\n"
      "Subject: Weekly report number {0}\r\nMessage-ID: <report-{0}@example.com>\r\n"
      "Date: Wed, 12 Mar 2025 10:15:30 +0100\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n",
      i);
  const std::string line = "The figures of this week are in line with the plan, and the next steps follow below.\r\n";
  while (m.size() + line.size() <= body_bytes) m += line;
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  double seconds = 0;
  std::size_t messages = 0;
};

Run ours(cvn::rt::Runtime& rt, const cvn::test::DovecotServer& server, const std::string& mailbox, std::size_t limit) {
  cvn::mail::EmailAccount a;
  a.host = "127.0.0.1";
  a.port = server.plain_port();
  a.security = cvn::mail::MailSecurity::none;
  a.user = cvn::test::DovecotServer::user();
  a.password = cvn::test::DovecotServer::password();
  const auto start = Clock::now();
  auto r = cvn::test::run_sync(rt, cvn::mail::search_and_fetch_messages(a, mailbox, "ALL", limit),
                               std::chrono::minutes(10));
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "imap_bench: %s\n", r.error().c_str());
    std::exit(1);
  }
  return {secs, r->size()};
}

Run python(const std::string& script, const cvn::test::DovecotServer& server, const std::string& mailbox,
           std::size_t limit) {
  const char* interpreter = std::getenv("CVN_BENCH_PYTHON") ? std::getenv("CVN_BENCH_PYTHON") : "/usr/bin/python3";
  const auto command = fmt::format("{} {} 127.0.0.1 {} '{}' '{}' '{}' {}", interpreter, script, server.plain_port(),
                                   cvn::test::DovecotServer::user(), cvn::test::DovecotServer::password(), mailbox,
                                   limit);
  FILE* p = ::popen(command.c_str(), "r");
  Run run;
  if (!p || std::fscanf(p, "%lf %zu", &run.seconds, &run.messages) != 2) {
    std::fprintf(stderr, "imap_bench: the Python reader failed\n");
    std::exit(1);
  }
  ::pclose(p);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  cvn::test::DovecotServer server;
  cvn::rt::RuntimeSettings rs;
  if (const char* t = std::getenv("CVN_BENCH_CLIENT_THREADS")) rs.io_threads = static_cast<unsigned>(std::atoi(t));
  cvn::rt::Runtime rt(rs);
  cvn::test::TempDir dir;
  const std::string script = (dir / "imap_reader.py").string();
  {
    FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(kPython, f);
    std::fclose(f);
  }

  server.create_mailbox("Bench");
  std::size_t small_bytes = 0;
  for (int i = 0; i < kMessages; ++i) {
    const auto m = message(i, 20 * 1024);
    small_bytes += m.size();
    server.append("Bench", m);
  }
  server.create_mailbox("Big");
  std::size_t big_bytes = 0;
  for (int i = 0; i < kBigMessages; ++i) {
    const auto m = message(i, 1024 * 1024);
    big_bytes += m.size();
    server.append("Big", m);
  }
  // One pass each first, so that both read a warm server.
  ours(rt, server, "Bench", kMessages);
  python(script, server, "Bench", kMessages);

  std::vector<double> ours_rate, python_rate, ratios;
  for (int r = 0; r < rounds; ++r) {
    const bool ours_first = r % 2 == 0;
    Run a, b;
    if (ours_first) {
      a = ours(rt, server, "Bench", kMessages);
      b = python(script, server, "Bench", kMessages);
    } else {
      b = python(script, server, "Bench", kMessages);
      a = ours(rt, server, "Bench", kMessages);
    }
    if (a.messages != kMessages || b.messages != kMessages) {
      std::fprintf(stderr, "imap_bench: read %zu and %zu messages\n", a.messages, b.messages);
      return 1;
    }
    ours_rate.push_back(kMessages / a.seconds);
    python_rate.push_back(kMessages / b.seconds);
    ratios.push_back(b.seconds / a.seconds);
  }
  std::printf("%d messages of %.1f KB on average, %d rounds\n", kMessages,
              static_cast<double>(small_bytes) / kMessages / 1024, rounds);
  std::printf("search_and_fetch_messages: %.0f messages/s; imaplib + email: %.0f messages/s\n", median(ours_rate),
              median(python_rate));
  std::printf("ratio %.2f (rounds %.2f to %.2f)\n", median(ours_rate) / median(python_rate),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));

  std::vector<double> ours_mb, python_mb;
  for (int r = 0; r < rounds; ++r) {
    const auto a = ours(rt, server, "Big", kBigMessages);
    const auto b = python(script, server, "Big", kBigMessages);
    ours_mb.push_back(static_cast<double>(big_bytes) / 1e6 / a.seconds);
    python_mb.push_back(static_cast<double>(big_bytes) / 1e6 / b.seconds);
  }
  std::printf("%d messages of 1 MiB: %.0f MB/s; imaplib + email: %.0f MB/s\n", kBigMessages, median(ours_mb),
              median(python_mb));
  return 0;
}
