#include "cvn-retrieval/jobs.hpp"

#include <SQLiteCpp/Statement.h>

namespace cvn::retrieval {

Status pause_interrupted_jobs(IndexStore& store) {
  return store_call([&]() -> Status {
    SQLite::Statement q(store.db(), "UPDATE jobs SET state='paused',error=? WHERE state IN('running','queued')");
    q.bind(1, std::string(kInterruptedJob));
    q.exec();
    return ok();
  });
}

Result<std::vector<IndexJob>> list_jobs(IndexStore& store, const MemorySpace& space) {
  return store_call([&]() -> Result<std::vector<IndexJob>> {
    SQLite::Statement q(store.db(), "SELECT id,owner,generation,state,done,total,error,cursor FROM jobs "
                                    "WHERE owner=? OR ? ORDER BY id");
    q.bind(1, space.owner);
    q.bind(2, space.local_owner ? 1 : 0);
    std::vector<IndexJob> out;
    while (q.executeStep()) {
      IndexJob j;
      j.id = q.getColumn(0).getString();
      j.owner = q.getColumn(1).getString();
      if (const auto g = q.getColumn(2); !g.isNull()) j.generation = g.getInt64();
      j.state = q.getColumn(3).getString();
      j.done = q.getColumn(4).getInt64();
      j.total = q.getColumn(5).getInt64();
      j.error = q.getColumn(6).getString();
      j.cursor = q.getColumn(7).getString();
      out.push_back(std::move(j));
    }
    return out;
  });
}

Status upsert_job(IndexStore& store, const IndexJob& job) {
  return store_call([&]() -> Status {
    SQLite::Statement q(store.db(),
                        "INSERT INTO jobs(id,owner,generation,state,done,total,error,cursor) VALUES(?,?,?,?,?,?,?,?) "
                        "ON CONFLICT(id) DO UPDATE SET generation=excluded.generation,state=excluded.state,"
                        "done=excluded.done,total=excluded.total,error=excluded.error,cursor=excluded.cursor");
    q.bind(1, job.id);
    q.bind(2, job.owner);
    if (job.generation)
      q.bind(3, *job.generation);
    else
      q.bind(3);
    q.bind(4, job.state);
    q.bind(5, job.done);
    q.bind(6, job.total);
    q.bind(7, job.error);
    q.bind(8, job.cursor);
    q.exec();
    return ok();
  });
}

}  // namespace cvn::retrieval
