#include "cvn-retrieval/search.hpp"

#include <algorithm>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <SQLiteCpp/Statement.h>
#include <utf8proc.h>

#include "common/text.hpp"

namespace cvn::retrieval {
namespace {

struct Char {
  char32_t c;
  std::size_t at;
  std::size_t len;
};

// Characters with their byte places; a byte that starts no well-formed
// character is a character of its own (U+FFFD), so offsets stay exact.
std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t c;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    if (n > 0) {
      out.push_back({static_cast<char32_t>(c), i, static_cast<std::size_t>(n)});
      i += static_cast<std::size_t>(n);
    } else {
      out.push_back({0xFFFD, i, 1});
      ++i;
    }
  }
  return out;
}

// Calls `f` with each maximal run of letters and digits, in place.
template <class F>
void for_each_token(std::string_view text, F&& f) {
  std::size_t start = 0, end = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = byte;
    std::size_t n = 1;
    if (byte >= 0x80) {
      utf8proc_int32_t cp;
      const auto got = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                        static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
      if (got > 0) {
        c = static_cast<char32_t>(cp);
        n = static_cast<std::size_t>(got);
      } else {
        c = 0xFFFD;
      }
    }
    const bool word = byte < 0x80 ? ((byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'))
                                  : common::is_letter_or_digit(c);
    if (word) {
      if (!in_token) start = i;
      in_token = true;
      end = i + n;
    } else if (in_token) {
      f(text.substr(start, end - start));
      in_token = false;
    }
    i += n;
  }
  if (in_token) f(text.substr(start, end - start));
}

bool roles_pair(TaskRole query, TaskRole stored) {
  return (query == TaskRole::retrieval_query && stored == TaskRole::retrieval_document) ||
         (query == TaskRole::code_query && stored == TaskRole::code_document) ||
         (query == TaskRole::similarity && stored == TaskRole::similarity);
}

std::string full_text_expression(std::string_view query) {
  std::string expr;
  std::size_t n = 0;
  for (auto& token : search_tokens(query)) {
    if (n++ == kMaxQueryTokens) break;
    if (!expr.empty()) expr += " OR ";
    expr += '"' + token + '"';
  }
  return expr;
}

// One searchable chunk as the scan reads it; the body comes later, only
// where it is needed.
struct Candidate {
  std::string chunk_id;
  std::string source_id;
  std::string owner;
  std::string kind;
  std::string title;
  std::string reference;
  std::string content_hash;
  bool remote_reasoning = false;
  std::string external_id;
  std::optional<std::int64_t> generation;
  std::optional<std::string> body;
};

constexpr const char* kCandidateColumns =
    "c.id,s.id,s.owner,s.kind,s.title,c.reference,s.content_hash,s.remote_reasoning,s.external_id,a.generation";

Candidate read_candidate(SQLite::Statement& q) {
  Candidate c;
  c.chunk_id = q.getColumn(0).getString();
  c.source_id = q.getColumn(1).getString();
  c.owner = q.getColumn(2).getString();
  c.kind = q.getColumn(3).getString();
  c.title = q.getColumn(4).getString();
  c.reference = q.getColumn(5).getString();
  c.content_hash = q.getColumn(6).getString();
  c.remote_reasoning = q.getColumn(7).getInt() != 0;
  c.external_id = q.getColumn(8).getString();
  if (const auto g = q.getColumn(9); !g.isNull()) c.generation = g.getInt64();
  return c;
}

// One hit in ranking: its chunk id, the row when the caller already read
// it, the body when it was read for the keyword score.
struct Scored {
  std::string_view chunk_id;
  const Candidate* row = nullptr;
  const std::string* body = nullptr;
  double keyword = 0;
  std::optional<double> semantic;
  double score = 0;
};

// Ranks of one leg: by score descending, ties by chunk id bytes.
void add_rank_scores(std::vector<Scored>& hits, bool semantic) {
  std::vector<std::pair<double, Scored*>> leg;  // the score beside the hit, so comparing reads no hit
  for (auto& h : hits) {
    const double s = semantic ? h.semantic.value_or(0) : h.keyword;
    if (s > 0) leg.emplace_back(s, &h);
  }
  std::sort(leg.begin(), leg.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->chunk_id < b.second->chunk_id;
  });
  for (std::size_t i = 0; i < leg.size(); ++i) leg[i].second->score += 1.0 / (60.0 + static_cast<double>(i));
}

class KindReader {
 public:
  Result<SourceKind> operator()(const std::string& text) {
    if (auto it = seen_.find(text); it != seen_.end()) return it->second;
    auto kind = parse_source_kind(text);
    if (kind) seen_.emplace(text, *kind);
    return kind;
  }

 private:
  std::unordered_map<std::string, SourceKind> seen_;
};

Result<SearchAnswer> finish(IndexStore& store, std::string_view query, std::vector<Scored> kept, std::uint64_t limit,
                            std::optional<std::string> notice) {
  add_rank_scores(kept, false);
  add_rank_scores(kept, true);
  for (auto& h : kept)
    if (h.keyword >= 2) h.score += 1;
  // Chunk ids are unique, so the order is total and only the kept head
  // needs sorting.
  const auto wanted = std::min(kept.size(), static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxHits)));
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(wanted), kept.end(),
                    [](const Scored& a, const Scored& b) {
                      if (a.score != b.score) return a.score > b.score;
                      return a.chunk_id < b.chunk_id;
                    });
  kept.resize(wanted);

  SearchAnswer answer;
  answer.notice = std::move(notice);
  // Hits of the candidate scan carry only their chunk id (and the body when
  // it was a keyword match): the rest is read for the hits that are kept.
  // The caller's lock keeps writers out, so the rows are still there.
  SQLite::Statement row(store.db(), join_sql({"SELECT ", kCandidateColumns,
                                              ",c.body FROM chunks c JOIN sources s ON s.id=c.source_id LEFT JOIN "
                                              "active_generations a ON a.owner=s.owner WHERE c.id=?"}));
  KindReader read_kind;
  for (auto& h : kept) {
    Candidate c;
    if (h.row) {
      c = *h.row;
    } else {
      row.reset();
      row.bind(1, std::string(h.chunk_id));
      if (row.executeStep()) {
        c = read_candidate(row);
        if (!h.body) c.body = row.getColumn(10).getString();
      } else {
        c.chunk_id = h.chunk_id;
      }
    }
    if (h.body) c.body = *h.body;
    auto kind = read_kind(c.kind);
    if (!kind) return fail(std::move(kind).error());
    if (!c.body) c.body.emplace();
    auto ref = parse_source_ref(c.reference);
    if (!ref) return fail(std::move(ref).error());
    RetrievalHit hit;
    hit.external_id = std::move(c.external_id);
    hit.source_id = std::move(c.source_id);
    hit.chunk_id = std::move(c.chunk_id);
    hit.owner = std::move(c.owner);
    hit.kind = *kind;
    hit.title = std::move(c.title);
    hit.excerpt = search_excerpt(query, *c.body);
    hit.reference = std::move(*ref);
    hit.score = h.score;
    hit.keyword_score = h.keyword;
    hit.semantic_score = h.semantic;
    hit.mode = h.semantic ? "hybrid" : "keyword";
    hit.content_hash = std::move(c.content_hash);
    hit.allow_remote_reasoning = c.remote_reasoning;
    answer.hits.push_back(std::move(hit));
  }
  return answer;
}

// Over the candidate limit: the best full-text matches alone, with the
// limit's sentence beside them, so that a large space can still be searched.
Result<SearchAnswer> keyword_only(IndexStore& store, const MemorySpace& space, std::string_view query,
                                  const std::string& expr, const std::string& grantees, std::uint64_t limit,
                                  std::uint64_t candidate_limit) {
  std::vector<Candidate> rows;
  std::vector<double> scores;
  if (!expr.empty()) {
    SQLite::Statement q(store.db(),
                        join_sql({"SELECT ", kCandidateColumns,
                                  ",c.body FROM chunks_fts f JOIN chunks c ON c.id=f.id JOIN sources s ON "
                                  "s.id=c.source_id LEFT JOIN active_generations a ON a.owner=s.owner WHERE "
                                  "chunks_fts MATCH ? AND s.approved=1 AND c.content_hash=s.content_hash AND ",
                                  kListedSourceSql, " ORDER BY f.rank LIMIT ?"}));
    q.bind(1, expr);
    q.bind(2, space.owner);
    q.bind(3, space.local_owner ? 1 : 0);
    q.bind(4, grantees);
    q.bind(5, static_cast<std::int64_t>(candidate_limit));
    KindReader read_kind;
    const LexicalQuery lexical(query);
    while (q.executeStep()) {
      Candidate c = read_candidate(q);
      c.body = q.getColumn(10).getString();
      auto kind = read_kind(c.kind);
      if (!kind) return fail(std::move(kind).error());
      const double score = lexical.score(c.title + "\n" + *c.body);
      if (score > 0) {
        rows.push_back(std::move(c));
        scores.push_back(score);
      }
    }
  }
  std::vector<Scored> kept(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    kept[i].chunk_id = rows[i].chunk_id;
    kept[i].row = &rows[i];
    kept[i].keyword = scores[i];
  }
  return finish(store, query, std::move(kept), limit, std::string(kExactIndexLimit));
}

using VectorEntry = GenerationVectors::Entry;

// Four vectors at a time: each sum still runs in the same order, so the
// scores are the same, but the four independent sums keep the processor busy
// instead of waiting on one chain of additions. Each entry is its own slot,
// so parts of one list can run side by side.
void dot_products_of(std::span<const VectorEntry* const> fitting, const double* values,
                     const std::vector<double>& query, std::vector<std::optional<double>>& semantic) {
  const double* qv = query.data();
  const std::size_t n = query.size();
  auto take = [&](const VectorEntry* e, double dot) {
    auto& s = semantic[e->slot];
    s = s ? std::max(*s, dot) : dot;
  };
  std::size_t k = 0;
  for (; k + 4 <= fitting.size(); k += 4) {
    const double* a = values + fitting[k]->offset;
    const double* b = values + fitting[k + 1]->offset;
    const double* c = values + fitting[k + 2]->offset;
    const double* d = values + fitting[k + 3]->offset;
    double da = 0, db = 0, dc = 0, dd = 0;
    for (std::size_t i = 0; i < n; ++i) {
      da += a[i] * qv[i];
      db += b[i] * qv[i];
      dc += c[i] * qv[i];
      dd += d[i] * qv[i];
    }
    take(fitting[k], da);
    take(fitting[k + 1], db);
    take(fitting[k + 2], dc);
    take(fitting[k + 3], dd);
  }
  for (; k < fitting.size(); ++k) {
    const double* a = values + fitting[k]->offset;
    double da = 0;
    for (std::size_t i = 0; i < n; ++i) da += a[i] * qv[i];
    take(fitting[k], da);
  }
}

// A large set is read from memory faster by a few cores than by one, so it
// is cut into parts; a part whose thread cannot start runs here.
void dot_products(const std::vector<const VectorEntry*>& fitting, const double* values,
                  const std::vector<double>& query, std::vector<std::optional<double>>& semantic) {
  constexpr std::size_t kPerPart = 4096;
  constexpr std::size_t kMaxParts = 4;
  const std::size_t parts = std::clamp<std::size_t>(fitting.size() / kPerPart, 1, kMaxParts);
  const std::span<const VectorEntry* const> all(fitting);
  auto part = [&](std::size_t p) {
    return all.subspan(fitting.size() * p / parts, fitting.size() * (p + 1) / parts - fitting.size() * p / parts);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t p = 1; p < parts; ++p) {
    try {
      helpers.emplace_back([&, p] { dot_products_of(part(p), values, query, semantic); });
    } catch (const std::system_error&) {
      dot_products_of(part(p), values, query, semantic);
    }
  }
  dot_products_of(part(0), values, query, semantic);
}

}  // namespace

std::vector<std::string> search_tokens(std::string_view text) {
  std::vector<std::string> out;
  for_each_token(text, [&](std::string_view token) { out.emplace_back(token); });
  return out;
}

// A stray byte stays as it is.
std::string full_lowercase(std::string_view text) {
  return common::full_lower_unicode(text, common::InvalidBytes::keep);
}

LexicalQuery::LexicalQuery(std::string_view query) : lowered_(full_lowercase(query)) {
  for (auto& t : search_tokens(lowered_)) tokens_.emplace(std::move(t), tokens_.size());
  phrase_ = common::trim_unicode(lowered_, common::InvalidBytes::keep);
}

double LexicalQuery::score(std::string_view text) const {
  if (tokens_.empty()) return 0;
  const std::string t = full_lowercase(text);
  std::vector<char> found(tokens_.size(), 0);
  std::size_t matched = 0;
  for_each_token(t, [&](std::string_view token) {
    if (const auto it = tokens_.find(token); it != tokens_.end() && !found[it->second]) {
      found[it->second] = 1;
      ++matched;
    }
  });
  double score = static_cast<double>(matched) / static_cast<double>(tokens_.size());
  if (!phrase_.empty() && t.find(phrase_) != std::string::npos) score += 2;
  return score;
}

double lexical_score(std::string_view query, std::string_view text) { return LexicalQuery(query).score(text); }

std::string search_excerpt(std::string_view query, std::string_view body) {
  const auto chars = decode(body);
  const std::size_t length = chars.size();
  if (length <= kExcerptChars) return std::string(body);
  std::size_t n = 0;
  // The first white-space-separated word of the query as typed.
  std::string word;
  for (const auto& ch : decode(query)) {
    if (common::is_unicode_whitespace(ch.c)) {
      if (!word.empty()) break;
    } else {
      word.append(query.substr(ch.at, ch.len));
    }
  }
  if (!word.empty()) {
    const std::string lowered = full_lowercase(body);
    const auto at = lowered.find(full_lowercase(word));
    if (at != std::string::npos) n = decode(std::string_view(lowered).substr(0, at)).size();
  }
  const std::size_t start = std::min(n > 100 ? n - 100 : 0, length - kExcerptChars);
  const std::size_t end = std::min(start + kExcerptChars, length);
  std::string out;
  if (start > 0) out += "\xE2\x80\xA6";
  const std::size_t from = chars[start].at;
  const std::size_t to = end < length ? chars[end].at : body.size();
  out.append(body.substr(from, to - from));
  if (start + kExcerptChars < length) out += "\xE2\x80\xA6";
  return out;
}

Result<SearchAnswer> retrieval_search(IndexStore& store, const MemorySpace& space, std::string_view query,
                                      const std::vector<EmbeddingVector>& query_vectors, std::uint64_t limit,
                                      std::uint64_t candidate_limit) {
  candidate_limit = std::clamp<std::uint64_t>(candidate_limit, 1, kMaxCandidates);
  if (query.size() > kMaxQueryBytes || common::trim_unicode(query, common::InvalidBytes::keep).empty())
    return SearchAnswer{};
  for (const auto& v : query_vectors)
    if (auto st = validate_stored_vector(v); !st) return fail(std::move(st).error());

  return store_call([&]() -> Result<SearchAnswer> {
    const std::string grantees = grantees_json(space);
    const std::string expr = full_text_expression(query);
    const LexicalQuery lexical(query);
    auto directory_read = store.chunk_directory();
    if (!directory_read) return fail(std::move(directory_read).error());
    const ChunkDirectory& directory = **directory_read;
    const std::size_t slots = directory.chunk_ids.size();

    // Keyword matches with their bodies and scores: only these need the text.
    std::vector<std::string> bodies;
    std::vector<double> keyword(slots, 0);
    std::vector<std::uint32_t> body_of;  // by slot: 1 + index into `bodies`, 0 for none
    if (!expr.empty()) {
      body_of.assign(slots, 0);
      SQLite::Statement q(store.db(),
                          join_sql({"SELECT c.id,s.title,c.body FROM chunks_fts f JOIN chunks c ON c.id=f.id JOIN "
                                    "sources s ON s.id=c.source_id WHERE chunks_fts MATCH ? AND s.approved=1 AND "
                                    "c.content_hash=s.content_hash AND ",
                                    kListedSourceSql}));
      q.bind(1, expr);
      q.bind(2, space.owner);
      q.bind(3, space.local_owner ? 1 : 0);
      q.bind(4, grantees);
      while (q.executeStep()) {
        const std::string_view id(q.getColumn(0).getText(), static_cast<std::size_t>(q.getColumn(0).getBytes()));
        const auto slot = directory.slots.find(id);
        if (slot == directory.slots.end() || body_of[slot->second]) continue;
        bodies.push_back(q.getColumn(2).getString());
        keyword[slot->second] = lexical.score(q.getColumn(1).getString() + "\n" + bodies.back());
        body_of[slot->second] = static_cast<std::uint32_t>(bodies.size());
      }
    }

    // The active generation of each owner, read once rather than joined to
    // every source.
    std::unordered_map<std::string, std::int64_t> active;
    if (!query_vectors.empty()) {
      SQLite::Statement a(store.db(), "SELECT owner,generation FROM active_generations");
      while (a.executeStep()) active.emplace(a.getColumn(0).getString(), a.getColumn(1).getInt64());
    }

    // The visible sources; their current chunks are the candidates, found
    // in the directory. The order of the candidates does not matter, as
    // every ranking below breaks ties by chunk id.
    SQLite::Statement q(store.db(),
                        join_sql({"SELECT s.rowid,s.content_hash,s.owner FROM sources s WHERE s.approved=1 AND ",
                                  kListedSourceSql, " ORDER BY s.rowid"}));
    q.bind(1, space.owner);
    q.bind(2, space.local_owner ? 1 : 0);
    q.bind(3, grantees);
    struct Visible {
      std::uint32_t begin, end;
    };
    std::vector<Visible> visible;
    // Each generation met, with the slots whose vectors it may answer for.
    struct Searched {
      const GenerationVectors* vectors;
      std::vector<char> candidate;  // by slot
    };
    std::vector<Searched> searched;
    Searched* current = nullptr;
    std::uint64_t taken = 0;
    std::string last_owner;
    bool first = true;
    std::size_t hint = 0;
    while (q.executeStep()) {
      const std::string_view hash(q.getColumn(1).getText(), static_cast<std::size_t>(q.getColumn(1).getBytes()));
      const auto [begin, end] = directory.range(q.getColumn(0).getInt64(), hash, hint);
      if (begin == end) continue;
      taken += end - begin;
      if (taken > candidate_limit) {
        q.reset();
        return keyword_only(store, space, query, expr, grantees, limit, candidate_limit);
      }
      visible.push_back({begin, end});
      const std::string_view owner(q.getColumn(2).getText(), static_cast<std::size_t>(q.getColumn(2).getBytes()));
      if (first || owner != last_owner) {
        first = false;
        last_owner = owner;
        current = nullptr;
        if (const auto it = active.find(last_owner); it != active.end()) {
          auto loaded = store.generation_vectors(it->second);
          if (!loaded) return fail(std::move(loaded).error());
          const auto known =
              std::find_if(searched.begin(), searched.end(), [&](const Searched& g) { return g.vectors == *loaded; });
          current = known != searched.end() ? &*known : &searched.emplace_back(Searched{*loaded, {}});
          current->candidate.resize(slots, 0);
        }
      }
      if (current) std::fill(current->candidate.begin() + begin, current->candidate.begin() + end, 1);
    }

    // Every fitting vector's dot product with each query vector, front to
    // back through each generation's values.
    std::vector<std::optional<double>> semantic(slots);
    for (const auto& v : query_vectors) {
      for (const auto& g : searched) {
        const auto fp = std::find(g.vectors->fingerprints.begin(), g.vectors->fingerprints.end(), v.fingerprint);
        if (fp == g.vectors->fingerprints.end()) continue;
        const auto fp_index = static_cast<std::uint32_t>(fp - g.vectors->fingerprints.begin());
        std::vector<const GenerationVectors::Entry*> fitting;
        for (const auto& e : g.vectors->entries)
          if (g.candidate[e.slot] && e.fingerprint == fp_index && roles_pair(v.role, e.role) &&
              e.size == v.values.size())
            fitting.push_back(&e);
        dot_products(fitting, g.vectors->values.data(), v.values, semantic);
      }
    }

    std::vector<Scored> kept;
    for (const auto& range : visible)
      for (std::uint32_t slot = range.begin; slot < range.end; ++slot) {
        const auto& sem = semantic[slot];
        if (keyword[slot] <= 0 && !(sem && *sem > 0)) continue;
        Scored s;
        s.chunk_id = directory.chunk_ids[slot];
        if (!body_of.empty() && body_of[slot]) s.body = &bodies[body_of[slot] - 1];
        s.keyword = keyword[slot];
        s.semantic = sem;
        kept.push_back(s);
      }
    return finish(store, query, std::move(kept), limit, std::nullopt);
  });
}

}  // namespace cvn::retrieval
