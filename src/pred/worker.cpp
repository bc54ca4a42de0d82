// The pipeline's second thread: one job at a time, handed over and waited
// for by the main thread.
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "pred/pred_internal.h"

namespace pred {

struct Worker::Shared {
  std::mutex lock;
  std::condition_variable wake;  // a job was posted, or the thread should end
  std::condition_variable done;  // the job ended (or failed)
  void (*job)(void*) = nullptr;
  void* arg = nullptr;
  bool busy = false;
  bool quit = false;
  // Called on the thread before it ends (its own tables), or nullptr.
  void (*leave)() = nullptr;
  // Called on the thread when a job meets a fatal exit, before it parks
  // (for a main thread that waits elsewhere than in Wait), or nullptr.
  void (*failing)() = nullptr;
  // A fatal exit the job met: its message and status, taken up by Wait on
  // the main thread. The worker itself then waits for the process to end.
  bool failed = false;
  std::string msg;
  int status = 0;
  std::thread thread;
};

namespace {

// The worker of the calling thread, for the fatal exit's diversion.
thread_local Worker::Shared* t_self = nullptr;

// Fatal on the worker thread: the failure goes to the main thread, which ends
// the run with it (removing the temporary files there); this thread stays
// parked, doing nothing, until the process ends.
[[noreturn]] void DivertFatal(const char* msg, int status) {
  Worker::Shared* const s = t_self;
  if (s->failing != nullptr) s->failing();
  std::unique_lock<std::mutex> hold(s->lock);
  s->msg = msg;
  s->status = status;
  s->failed = true;
  s->busy = false;
  s->done.notify_all();
  for (;;) s->wake.wait(hold);
}

void Loop(Worker::Shared* s) {
  t_self = s;
  SetThreadFatalDivert(DivertFatal);
  std::unique_lock<std::mutex> hold(s->lock);
  for (;;) {
    s->wake.wait(hold, [s] { return s->quit || s->job != nullptr; });
    if (s->job == nullptr) {
      if (s->leave != nullptr) s->leave();
      return;
    }
    void (*const job)(void*) = s->job;
    void* const arg = s->arg;
    hold.unlock();
    job(arg);
    hold.lock();
    s->job = nullptr;
    s->busy = false;
    s->done.notify_all();
  }
}

}  // namespace

bool Worker::Start(void (*leave)(), void (*failing)()) {
  assert(s_ == nullptr);
  s_ = new (std::nothrow) Shared;
  if (s_ == nullptr) return false;
  s_->leave = leave;
  s_->failing = failing;
  try {
    s_->thread = std::thread(Loop, s_);
  } catch (...) {
    // No thread to be had (the system's limit): the run keeps to one.
    delete s_;
    s_ = nullptr;
    return false;
  }
  return true;
}

void Worker::Post(void (*job)(void*), void* arg) {
  assert(s_ != nullptr);
  std::lock_guard<std::mutex> hold(s_->lock);
  assert(!s_->busy && !s_->failed);
  s_->job = job;
  s_->arg = arg;
  s_->busy = true;
  s_->wake.notify_all();
}

void Worker::Wait() {
  if (s_ == nullptr) return;
  std::unique_lock<std::mutex> hold(s_->lock);
  s_->done.wait(hold, [this] { return !s_->busy; });
  if (s_->failed) {
    const std::string msg = s_->msg;
    const int status = s_->status;
    hold.unlock();
    Fatal(msg.c_str(), status);
  }
}

void Worker::Stop() {
  if (s_ == nullptr) return;
  {
    std::unique_lock<std::mutex> hold(s_->lock);
    s_->done.wait(hold, [this] { return !s_->busy; });
    if (s_->failed) {
      // Parked inside a fatal exit whose message the main thread has not
      // taken up: it never returns, so it is let go with its state.
      hold.unlock();
      s_->thread.detach();
      s_ = nullptr;
      return;
    }
    s_->quit = true;
    s_->wake.notify_all();
  }
  s_->thread.join();
  delete s_;
  s_ = nullptr;
}

}  // namespace pred
