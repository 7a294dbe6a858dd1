#include "context/builder_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

namespace cvn::context {
namespace {

struct ThreadJob {
  const std::function<void()>* body;
  std::string error;
  bool failed = false;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    (*job->body)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  } catch (...) {
    job->failed = true;
    job->error = "unknown exception";
  }
  return nullptr;
}

}  // namespace

Status run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(fmt::format("pthread_attr_init: {}", std::strerror(rc)));
  ThreadJob job{&body, {}, false};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("could not start the thread: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (job.failed) return fail(job.error);
  return ok();
}

}  // namespace cvn::context
