// Worker pool of the engine. Workers take one task at a time from the batch
// at the front of the queue and put that batch back at the end while it has
// tasks left, so the batches of callers that wait together advance in turn.
// Batches that went ahead form a group at the front of the queue, served in
// turn among themselves before the others.
// Every worker runs OpenMP code (Tesseract's) with one thread: its own
// data environment gets no active parallel levels, which leaves the OpenMP
// settings of the host's threads as they are.
#include "worker_pool.h"

#include "usable_cores.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace qv::kernel {

struct WorkerPool::Batch {
  Batch(const std::function<void(std::size_t)>& t, std::size_t n)
      : task(&t), count(n), unfinished(n) {}

  const std::function<void(std::size_t)>* task = nullptr;
  bool ahead = false;
  std::size_t count = 0;
  std::size_t next = 0;               // next task to start
  std::size_t unfinished = 0;         // tasks not yet done
  std::atomic<bool> finished{false};  // unfinished reached 0 (read without the lock)
  std::size_t most = SIZE_MAX;        // tasks of the batch running at once, at most
  std::size_t running = 0;
  bool queued = false;
  std::exception_ptr error;
  std::condition_variable done;
};

namespace {

thread_local bool tlsWorker = false;

// How long a worker out of work, or a caller whose batch is running, keeps
// watching for what it waits for before it sleeps. The steps of a page come
// a fraction of a millisecond apart, and a core gone idle takes up to a
// millisecond to wake (a virtual machine's more): without the watch, the
// two bands of a 3 x 3 vote of an A4 page on two cores took 7.4 ms against
// 8.6 on one; with it, 4.4 (100 us did as well, 1 ms slowed the page: the
// watching took the core from the caller's own work).
constexpr std::chrono::microseconds kWatchTime{300};

// Returns once ready() holds or the watch time has passed.
template <typename Ready>
void spinUntil(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kWatchTime;
  while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

// The process's pool, made on first use. Its destructor runs when the
// library is unloaded or the process exits and joins the workers, so no
// thread runs library code that is no longer mapped. A forked child has none
// of the parent's workers: it leaves the parent's pool untouched (its locks
// and condition variables may name threads that do not exist in the child)
// and makes a fresh one when it needs one.
struct SharedPool {
  std::mutex mutex;
  WorkerPool* pool = nullptr;
  WorkerPool* leftByFork = nullptr;  // kept reachable, never used again
  bool forkHandlersSet = false;

  ~SharedPool() {
    delete pool;
    pool = nullptr;
  }

  static void beforeFork();
  static void afterForkInParent();
  static void afterForkInChild();
};

namespace {
constinit SharedPool sharedPool;
}  // namespace

void SharedPool::beforeFork() {
  sharedPool.mutex.lock();
  if (sharedPool.pool != nullptr) sharedPool.pool->mutex_.lock();
}

void SharedPool::afterForkInParent() {
  if (sharedPool.pool != nullptr) sharedPool.pool->mutex_.unlock();
  sharedPool.mutex.unlock();
}

void SharedPool::afterForkInChild() {
  if (sharedPool.pool != nullptr) {
    // Still locked, and its workers are gone: never touched again.
    sharedPool.leftByFork = sharedPool.pool;
    sharedPool.pool = nullptr;
  }
  sharedPool.mutex.unlock();
}

WorkerPool& WorkerPool::shared() {
  std::lock_guard lock(sharedPool.mutex);
  if (sharedPool.pool == nullptr) {
    if (!sharedPool.forkHandlersSet) {
      sharedPool.forkHandlersSet =
          ::pthread_atfork(&SharedPool::beforeFork, &SharedPool::afterForkInParent,
                           &SharedPool::afterForkInChild) == 0;
    }
    sharedPool.pool = new WorkerPool(usableCores());
  }
  return *sharedPool.pool;
}

WorkerPool::WorkerPool(unsigned workers) : size_(std::max(1u, workers)) {}

WorkerPool::~WorkerPool() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++events_;
    threads.swap(threads_);
  }
  wake_.notify_all();
  // Workers leave once no batch is queued: callers still waiting get their
  // batches finished. Posted tasks not begun by then are dropped.
  for (pthread_t t : threads) ::pthread_join(t, nullptr);
}

bool WorkerPool::onWorkerThread() { return tlsWorker; }

void* WorkerPool::workerMain(void* pool) {
  tlsWorker = true;
#ifdef _OPENMP
  // Both settings belong to this thread's OpenMP data environment: a
  // num_threads clause would override the first, the second makes every
  // parallel region inactive.
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);
#endif
  static_cast<WorkerPool*>(pool)->work();
  return nullptr;
}

bool WorkerPool::startWorkersLocked() {
  if (started_) return !threads_.empty();
  started_ = true;
  // Workers take no signals: the host's handlers run on the host's threads.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (unsigned i = 0; i < size_; ++i) {
    pthread_t t{};
    if (::pthread_create(&t, nullptr, &WorkerPool::workerMain, this) != 0) break;
    threads_.push_back(t);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return !threads_.empty();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto hasWork = [this] { return stopping_ || !turns_.empty() || !posted_.empty(); };
    if (!hasWork()) {
      const unsigned seen = events_.load();
      lock.unlock();
      spinUntil([&] { return events_.load() != seen; });
      lock.lock();
    }
    wake_.wait(lock, hasWork);
    if (turns_.empty()) {
      if (stopping_) return;  // nothing left that a caller waits for
      runPostedLocked(lock);
      continue;
    }
    Batch* batch = turns_.front();
    turns_.pop_front();
    batch->queued = false;
    if (batch->ahead) --ahead_;
    const std::size_t index = batch->next++;
    ++batch->running;
    if (batch->next < batch->count && batch->running < batch->most) queueLocked(batch);
    ++running_;
    mostRunning_ = std::max(mostRunning_, running_);
    runTaskUnlocked(*batch, index, lock);
    --running_;
    --batch->running;
    if (batch->next < batch->count && !batch->queued) {
      // A batch held back by its limit takes its turn again.
      queueLocked(batch);
      wake_.notify_one();
    }
    // Notified under the lock: the caller cannot leave run() (and end the
    // batch's life) before this worker is done with it.
    if (--batch->unfinished == 0) {
      batch->finished = true;
      batch->done.notify_one();
    }
  }
}

void WorkerPool::runTaskUnlocked(Batch& batch, std::size_t index,
                                 std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::exception_ptr error;
  try {
    (*batch.task)(index);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error && !batch.error) batch.error = error;
}

void WorkerPool::runPostedLocked(std::unique_lock<std::mutex>& lock) {
  std::function<void()> task = std::move(posted_.front());
  posted_.pop_front();
  ++running_;
  ++postedRunning_;
  mostRunning_ = std::max(mostRunning_, running_);
  lock.unlock();
  try {
    task();
  } catch (...) {
    // Nobody waits for a posted task: its failure only loses what it saved.
  }
  task = nullptr;  // whatever it holds goes before the lock is taken
  lock.lock();
  --running_;
  --postedRunning_;
}

bool WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !startWorkersLocked()) return false;
    posted_.push_back(std::move(task));
    ++events_;
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::queueLocked(Batch* batch) {
  batch->queued = true;
  ++events_;
  if (batch->ahead) {
    turns_.insert(turns_.begin() + static_cast<std::ptrdiff_t>(ahead_), batch);
    ++ahead_;
  } else {
    turns_.push_back(batch);
  }
}

void WorkerPool::runInline(std::size_t count, const std::function<void(std::size_t)>& task) {
  for (std::size_t i = 0; i < count; ++i) task(i);
}

bool WorkerPool::queue(Batch* batch) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !startWorkersLocked()) return false;
    queueLocked(batch);
  }
  if (std::min(batch->count, batch->most) == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
  return true;
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task, Turn turn,
                     Caller caller) {
  if (count == 0) return;
  // A worker waiting for other workers could wait for itself.
  if (tlsWorker) return runInline(count, task);
  Batch batch(task, count);
  batch.ahead = turn == Turn::Ahead;
  if (!queue(&batch)) return runInline(count, task);
  std::unique_lock lock(mutex_);
  const auto mayStandIn = [&] {
    return caller == Caller::StandsIn && batch.next < batch.count && standIns_ < postedRunning_;
  };
  while (mayStandIn()) {
    const std::size_t index = batch.next++;
    if (batch.next == batch.count && batch.queued) {
      // Its last task: no worker takes the batch any more.
      turns_.erase(std::find(turns_.begin(), turns_.end(), &batch));
      batch.queued = false;
      if (batch.ahead) --ahead_;
    }
    ++standIns_;
    runTaskUnlocked(batch, index, lock);
    --standIns_;
    --batch.unfinished;
  }
  if (batch.unfinished != 0) {
    lock.unlock();
    spinUntil([&] { return batch.finished.load(); });
    lock.lock();
  }
  batch.done.wait(lock, [&] { return batch.unfinished == 0; });
  lock.unlock();
  if (batch.error) std::rethrow_exception(batch.error);
}

std::size_t WorkerPool::runBeside(std::size_t count, const std::function<void(std::size_t)>& task,
                                  unsigned most, const std::function<void()>& work) {
  Batch batch(task, count);
  batch.most = most;
  const bool queued = count > 0 && most > 0 && !tlsWorker && queue(&batch);
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  std::size_t ran = 0;
  if (queued) {
    std::unique_lock lock(mutex_);
    // The tasks not started are left out; the batch leaves the queue.
    if (batch.queued) {
      turns_.erase(std::find(turns_.begin(), turns_.end(), &batch));
      batch.queued = false;
    }
    batch.unfinished -= batch.count - batch.next;
    batch.count = batch.next;
    batch.done.wait(lock, [&] { return batch.unfinished == 0; });
    ran = batch.next;
    if (!failure) failure = batch.error;
  }
  if (failure) std::rethrow_exception(failure);
  return ran;
}

unsigned WorkerPool::mostRunningAtOnce() {
  std::lock_guard lock(mutex_);
  return mostRunning_;
}

void WorkerPool::resetMostRunningAtOnce() {
  std::lock_guard lock(mutex_);
  mostRunning_ = running_;
}

std::size_t WorkerPool::batchesWaiting() {
  std::lock_guard lock(mutex_);
  return turns_.size();
}

}  // namespace qv::kernel
