// The pipeline's second thread: one job at a time, handed over and waited
// for by the main thread.
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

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
  // Called on the thread when a job ends with an error, before Wait can
  // take it up (for a main thread that waits elsewhere than in Wait), or
  // nullptr.
  void (*failing)(void*) = nullptr;
  void* failingArg = nullptr;
  // The error a job ended with, taken up by Wait on the run's thread. The
  // thread itself is then idle again, and Stop ends it as usual.
  bool failed = false;
  RunError error;
  std::thread thread;
};

namespace {

void Loop(Worker::Shared* s) {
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
    bool failed = false;
    RunError error;
    try {
      job(arg);
    } catch (RunError& e) {
      // The failure belongs where the one-thread run would meet it: the
      // run's thread takes it up (Wait) at that point.
      if (s->failing != nullptr) s->failing(s->failingArg);
      error = std::move(e);
      failed = true;
    }
    hold.lock();
    if (failed) {
      s->error = std::move(error);
      s->failed = true;
    }
    s->job = nullptr;
    s->busy = false;
    s->done.notify_all();
  }
}

}  // namespace

bool Worker::Start(void (*leave)(), void (*failing)(void*), void* failingArg) {
  assert(s_ == nullptr);
  s_ = new (std::nothrow) Shared;
  if (s_ == nullptr) return false;
  s_->leave = leave;
  s_->failing = failing;
  s_->failingArg = failingArg;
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
  if (s_->failed) throw s_->error;
}

void Worker::Stop() {
  if (s_ == nullptr) return;
  {
    std::unique_lock<std::mutex> hold(s_->lock);
    s_->done.wait(hold, [this] { return !s_->busy; });
    s_->quit = true;
    s_->wake.notify_all();
  }
  s_->thread.join();
  delete s_;
  s_ = nullptr;
}

}  // namespace pred
