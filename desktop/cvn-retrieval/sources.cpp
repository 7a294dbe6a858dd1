#include "cvn-retrieval/sources.hpp"

#include <limits>

#include <SQLiteCpp/Statement.h>
#include <boost/json/array.hpp>
#include <utf8proc.h>

#include "common/json.hpp"
#include "cvn-retrieval/file_digest.hpp"

namespace cvn::retrieval {
namespace {

namespace bj = boost::json;

// Byte length of the character at `at`; a byte that starts no well-formed
// character counts as a character of its own, so nothing is ever lost.
std::size_t char_length(std::string_view s, std::size_t at) {
  utf8proc_int32_t c;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                                  static_cast<utf8proc_ssize_t>(s.size() - at), &c);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::string ref_json(const SourceRef& ref) { return json::dump(write_record(ref)); }

std::string nul_joined_sha(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool first = true;
  for (auto p : parts) {
    if (!first) joined.push_back('\0');
    joined.append(p);
    first = false;
  }
  return sha256_hex(joined);
}

void bind_visibility(SQLite::Statement& q, int first, const MemorySpace& space, const std::string& grantees) {
  q.bind(first, space.owner);
  q.bind(first + 1, space.local_owner ? 1 : 0);
  q.bind(first + 2, grantees);
}

Result<bj::value> parse_original(const std::string& text) { return json::parse(text); }

}  // namespace

std::string source_kind_json(SourceKind kind) { return json::dump(write_record(kind)); }

Result<SourceKind> parse_source_kind(std::string_view json_text) { return read_record_text<SourceKind>(json_text); }

Result<SourceRef> parse_source_ref(std::string_view json_text) { return read_record_text<SourceRef>(json_text); }

Result<SourceRecord> new_source_record(std::string owner, SourceKind kind, std::string external_id,
                                       std::string title, std::string body, SourceRef reference,
                                       bj::value original) {
  if (external_id.empty() || body.size() > kMaxSourceBody) return fail(std::string(kBadSourceRecord));
  SourceRecord r;
  r.id = "src_" + nul_joined_sha({owner, source_kind_json(kind), external_id});
  bj::array hashed;
  hashed.emplace_back(title);
  hashed.emplace_back(body);
  hashed.emplace_back(write_record(reference));
  r.content_hash = sha256_hex(json::dump(hashed));
  r.owner = std::move(owner);
  r.kind = kind;
  r.external_id = std::move(external_id);
  r.title = std::move(title);
  r.body = std::move(body);
  r.reference = std::move(reference);
  r.original = std::move(original);
  return r;
}

std::vector<ChunkPiece> split_into_chunks(std::string_view body) {
  // Byte offset of every character, plus the end.
  std::vector<std::size_t> at;
  at.reserve(body.size() + 1);
  for (std::size_t i = 0; i < body.size(); i += char_length(body, i)) at.push_back(i);
  const std::size_t count = at.size();
  at.push_back(body.size());

  std::vector<ChunkPiece> out;
  std::size_t start = 0;
  while (start < count) {
    std::size_t end = start;
    while (end < count && at[end + 1] - at[start] <= kChunkBytes) ++end;
    out.push_back({start, at[start], std::string(body.substr(at[start], at[end] - at[start]))});
    if (end >= count) break;
    std::size_t next = end;
    while (next > start + 1 && at[end] - at[next - 1] <= kChunkOverlapBytes) --next;
    start = next;
  }
  return out;
}

Result<bool> upsert_source(IndexStore& store, const MemorySpace& space, const SourceRecord& record) {
  if (!space.local_owner && record.owner != space.owner) return fail(std::string(kForeignScopeWrite));
  return store_call([&]() -> Result<bool> {
    auto& db = store.db();
    const std::string original = json::dump(record.original);
    {
      SQLite::Statement q(db, "SELECT owner,content_hash,approved FROM sources WHERE id=?");
      q.bind(1, record.id);
      if (q.executeStep()) {
        if (q.getColumn(0).getString() != record.owner) return fail(std::string(kOwnershipImmutable));
        if (q.getColumn(1).getString() == record.content_hash) {
          const bool was_approved = q.getColumn(2).getInt() != 0;
          q.reset();
          SQLite::Statement u(db, "UPDATE sources SET original=?,approved=? WHERE id=?");
          u.bind(1, original);
          u.bind(2, record.approved ? 1 : 0);
          u.bind(3, record.id);
          u.exec();
          return was_approved != record.approved;
        }
      }
    }
    const std::string reference = ref_json(record.reference);
    WriteTransaction tx(db);
    store.forget_vectors();
    {
      SQLite::Statement ins(
          db,
          "INSERT INTO sources(id,owner,kind,external_id,title,content_hash,body,reference,original,remote_reasoning,"
          "approved) VALUES(?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET title=excluded.title,"
          "content_hash=excluded.content_hash,body=excluded.body,reference=excluded.reference,"
          "original=excluded.original,approved=excluded.approved");
      ins.bind(1, record.id);
      ins.bind(2, record.owner);
      ins.bind(3, source_kind_json(record.kind));
      ins.bind(4, record.external_id);
      ins.bind(5, record.title);
      ins.bind(6, record.content_hash);
      ins.bind(7, record.body);
      ins.bind(8, reference);
      ins.bind(9, original);
      ins.bind(10, record.remote_reasoning ? 1 : 0);
      ins.bind(11, record.approved ? 1 : 0);
      ins.exec();
    }
    {
      SQLite::Statement del(db, "DELETE FROM chunks WHERE source_id=?");
      del.bind(1, record.id);
      del.exec();
    }
    const bool per_chunk_lines = !record.reference.start_ms && !record.reference.page;
    SQLite::Statement chunk(db, "INSERT INTO chunks VALUES(?,?,?,?,?,?)");
    SQLite::Statement fts(db, "INSERT INTO chunks_fts(rowid,id,title,body) VALUES(?,?,?,?)");
    std::uint32_t line = 1;      // line of the current piece's first character
    std::size_t counted_to = 0;  // byte offset up to which line feeds are counted
    std::int64_t ordinal = 0;
    for (auto& piece : split_into_chunks(record.body)) {
      const std::string id = "chk_" + nul_joined_sha({record.id, record.content_hash, std::to_string(ordinal)});
      SourceRef ref = record.reference;
      if (per_chunk_lines) {
        for (; counted_to < piece.start_byte; ++counted_to)
          if (record.body[counted_to] == '\n') ++line;
        std::uint32_t inside = 0;
        for (char c : piece.text)
          if (c == '\n') ++inside;
        ref.line_start = line;
        ref.line_end = line + inside;
      }
      chunk.reset();
      chunk.bind(1, id);
      chunk.bind(2, record.id);
      chunk.bind(3, ordinal);
      chunk.bind(4, record.content_hash);
      chunk.bind(5, piece.text);
      chunk.bind(6, ref_json(ref));
      chunk.exec();
      fts.reset();
      fts.bind(1, db.getLastInsertRowid());
      fts.bind(2, id);
      fts.bind(3, record.title);
      fts.bind(4, piece.text);
      fts.exec();
      ++ordinal;
    }
    tx.commit();
    return true;
  });
}

Result<bool> source_visible(IndexStore& store, const MemorySpace& space, std::string_view id) {
  return store_call([&]() -> Result<bool> {
    SQLite::Statement q(store.db(),
                        "SELECT EXISTS(SELECT 1 FROM sources s WHERE s.id=? AND (s.owner=? OR ? OR EXISTS(SELECT 1 "
                        "FROM grants g WHERE g.source_id=s.id AND g.principal IN(SELECT value FROM json_each(?)))))");
    q.bind(1, std::string(id));
    bind_visibility(q, 2, space, grantees_json(space));
    q.executeStep();
    return q.getColumn(0).getInt() != 0;
  });
}

Result<std::optional<SourceRecord>> get_source(IndexStore& store, const MemorySpace& space, std::string_view id) {
  auto visible = source_visible(store, space, id);
  if (!visible) return fail(std::move(visible).error());
  if (!*visible) return std::optional<SourceRecord>{};
  return store_call([&]() -> Result<std::optional<SourceRecord>> {
    SQLite::Statement q(store.db(),
                        "SELECT id,owner,kind,external_id,title,content_hash,body,reference,original,remote_reasoning,"
                        "approved FROM sources WHERE id=?");
    q.bind(1, std::string(id));
    if (!q.executeStep()) return std::optional<SourceRecord>{};
    SourceRecord r;
    r.id = q.getColumn(0).getString();
    r.owner = q.getColumn(1).getString();
    auto kind = parse_source_kind(q.getColumn(2).getString());
    if (!kind) return fail(std::move(kind).error());
    r.kind = *kind;
    r.external_id = q.getColumn(3).getString();
    r.title = q.getColumn(4).getString();
    r.content_hash = q.getColumn(5).getString();
    r.body = q.getColumn(6).getString();
    auto ref = parse_source_ref(q.getColumn(7).getString());
    if (!ref) return fail(std::move(ref).error());
    r.reference = std::move(*ref);
    auto original = parse_original(q.getColumn(8).getString());
    if (!original) return fail(std::move(original).error());
    r.original = std::move(*original);
    r.remote_reasoning = q.getColumn(9).getInt() != 0;
    r.approved = q.getColumn(10).getInt() != 0;
    return std::optional<SourceRecord>(std::move(r));
  });
}

Result<std::vector<SourceSummary>> list_sources(IndexStore& store, const MemorySpace& space) {
  return store_call([&]() -> Result<std::vector<SourceSummary>> {
    SQLite::Statement q(
        store.db(),
        join_sql({"SELECT s.id,s.external_id,s.owner,s.kind,s.title,s.reference,s.content_hash,s.remote_reasoning,"
                  "s.approved,gen.fingerprint,"
                  "EXISTS(SELECT 1 FROM chunks c WHERE c.source_id=s.id),"
                  "EXISTS(SELECT 1 FROM chunks c WHERE c.source_id=s.id AND NOT EXISTS(SELECT 1 FROM vector_blobs v "
                  "WHERE v.chunk_id=c.id AND v.generation=a.generation)) "
                  "FROM sources s LEFT JOIN active_generations a ON a.owner=s.owner "
                  "LEFT JOIN generations gen ON gen.id=a.generation WHERE ",
                  kListedSourceSql, " ORDER BY s.id"}));
    bind_visibility(q, 1, space, grantees_json(space));
    std::vector<SourceSummary> out;
    while (q.executeStep()) {
      SourceSummary s;
      s.id = q.getColumn(0).getString();
      s.external_id = q.getColumn(1).getString();
      s.owner = q.getColumn(2).getString();
      auto kind = parse_source_kind(q.getColumn(3).getString());
      if (!kind) return fail(std::move(kind).error());
      s.kind = *kind;
      s.title = q.getColumn(4).getString();
      auto ref = parse_source_ref(q.getColumn(5).getString());
      if (!ref) return fail(std::move(ref).error());
      s.reference = std::move(*ref);
      s.content_hash = q.getColumn(6).getString();
      s.remote_reasoning = q.getColumn(7).getInt() != 0;
      s.approved = q.getColumn(8).getInt() != 0;
      const auto fingerprint = q.getColumn(9);
      if (!fingerprint.isNull()) s.fingerprint = fingerprint.getString();
      const bool has_chunks = q.getColumn(10).getInt() != 0;
      const bool missing = q.getColumn(11).getInt() != 0;
      if (!s.approved)
        s.status = "excluded";
      else if (s.fingerprint && has_chunks && !missing)
        s.status = "ready";
      else
        s.status = "keyword";
      out.push_back(std::move(s));
    }
    return out;
  });
}

Result<std::vector<SourceInventoryEntry>> list_owner_sources(IndexStore& store, std::string_view owner) {
  return store_call([&]() -> Result<std::vector<SourceInventoryEntry>> {
    SQLite::Statement q(store.db(),
                        "SELECT s.id,s.external_id,s.content_hash,s.original,(SELECT count(*) FROM chunks c WHERE "
                        "c.source_id=s.id) FROM sources s WHERE s.owner=? ORDER BY s.id");
    q.bind(1, std::string(owner));
    std::vector<SourceInventoryEntry> out;
    while (q.executeStep()) {
      SourceInventoryEntry e;
      e.id = q.getColumn(0).getString();
      e.external_id = q.getColumn(1).getString();
      e.content_hash = q.getColumn(2).getString();
      auto original = parse_original(q.getColumn(3).getString());
      if (!original) return fail(std::move(original).error());
      e.original = std::move(*original);
      e.chunk_count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, q.getColumn(4).getInt64()));
      out.push_back(std::move(e));
    }
    return out;
  });
}

Status delete_source(IndexStore& store, const MemorySpace& space, std::string_view id) {
  if (!space.local_owner) {
    auto source = get_source(store, space, id);
    if (!source) return fail(std::move(source).error());
    if (!*source || (*source)->owner != space.owner) return fail(std::string(kOnlyOwnerDeletes));
  }
  return store_call([&]() -> Status {
    SQLite::Statement q(store.db(), "DELETE FROM sources WHERE id=?");
    q.bind(1, std::string(id));
    if (q.exec() > 0) store.forget_vectors();
    return ok();
  });
}

Status set_source_grant(IndexStore& store, const MemorySpace& space, std::string_view id, std::string_view principal,
                        bool add) {
  if (!space.local_owner) return fail(std::string(kOnlyLocalOwnerShares));
  auto visible = source_visible(store, space, id);
  if (!visible) return fail(std::move(visible).error());
  if (!*visible) return fail(std::string(kSourceUnavailable));
  return store_call([&]() -> Status {
    SQLite::Statement q(store.db(), add ? "INSERT OR IGNORE INTO grants VALUES(?,?)"
                                        : "DELETE FROM grants WHERE source_id=? AND principal=?");
    q.bind(1, std::string(id));
    q.bind(2, std::string(principal));
    q.exec();
    return ok();
  });
}

Result<std::vector<std::string>> list_source_grants(IndexStore& store, const MemorySpace& space, std::string_view id) {
  auto visible = source_visible(store, space, id);
  if (!visible) return fail(std::move(visible).error());
  if (!*visible) return fail(std::string(kSourceUnavailable));
  return store_call([&]() -> Result<std::vector<std::string>> {
    SQLite::Statement q(store.db(), "SELECT principal FROM grants WHERE source_id=? ORDER BY principal");
    q.bind(1, std::string(id));
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  });
}

Status set_remote_reasoning(IndexStore& store, const MemorySpace& space, std::string_view id, bool allowed) {
  if (!space.local_owner) return fail(std::string(kOnlyLocalOwnerRemote));
  return store_call([&]() -> Status {
    SQLite::Statement q(store.db(), "UPDATE sources SET remote_reasoning=? WHERE id=?");
    q.bind(1, allowed ? 1 : 0);
    q.bind(2, std::string(id));
    q.exec();
    return ok();
  });
}

namespace {

// Chunks of the owner's approved sources without a vector in the
// generation, when the generation is the owner's; ?1 generation, ?2 owner.
constexpr const char* kUnembeddedSql =
    " FROM chunks c JOIN sources s ON s.id=c.source_id WHERE s.owner=?2 AND s.approved=1 "
    "AND EXISTS(SELECT 1 FROM generations g WHERE g.id=?1 AND g.owner=?2) "
    "AND NOT EXISTS(SELECT 1 FROM vector_blobs v WHERE v.chunk_id=c.id AND v.generation=?1)";

}  // namespace

Result<std::uint64_t> count_unembedded_chunks(IndexStore& store, std::int64_t generation, std::string_view owner) {
  return store_call([&]() -> Result<std::uint64_t> {
    SQLite::Statement q(store.db(), join_sql({"SELECT count(*)", kUnembeddedSql}));
    q.bind(1, generation);
    q.bind(2, std::string(owner));
    q.executeStep();
    return static_cast<std::uint64_t>(q.getColumn(0).getInt64());
  });
}

Result<std::vector<PendingChunk>> list_unembedded_chunks(IndexStore& store, std::int64_t generation,
                                                         std::string_view owner, std::uint64_t limit) {
  return store_call([&]() -> Result<std::vector<PendingChunk>> {
    SQLite::Statement q(store.db(),
                        join_sql({"SELECT c.id,s.title,c.body,s.kind", kUnembeddedSql, " ORDER BY c.id LIMIT ?3"}));
    q.bind(1, generation);
    q.bind(2, std::string(owner));
    const auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    q.bind(3, static_cast<std::int64_t>(std::min(limit, cap)));
    std::vector<PendingChunk> out;
    while (q.executeStep()) {
      PendingChunk p;
      p.id = q.getColumn(0).getString();
      p.title = q.getColumn(1).getString();
      p.body = q.getColumn(2).getString();
      auto kind = parse_source_kind(q.getColumn(3).getString());
      if (!kind) return fail(std::move(kind).error());
      p.kind = *kind;
      out.push_back(std::move(p));
    }
    return out;
  });
}

}  // namespace cvn::retrieval
