// The engine's process-wide worker pool: one worker thread per usable core, created
// on first use, that runs the CPU-heavy steps of every caller. Callers hand
// over a batch of tasks and wait for it; batches of callers that wait at the
// same time are served in turn, one task of each, so no caller starves and
// any number of calling threads never keeps more tasks running than there are
// workers. A batch that finishes work a caller has begun (the recognition of a
// page whose layout was analysed) goes ahead of the waiting ones, so that
// pages in flight finish before new ones start. A worker out of work, and a
// caller whose batch is running, watch for a moment before they sleep: the
// next step of a page usually follows within it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace qv::kernel {

class WorkerPool {
 public:
  // A pool of `workers` threads (at least one), started on the first run().
  explicit WorkerPool(unsigned workers);
  // Lets the workers finish what is queued, then joins them.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The pool shared by the whole process, sized to the cores the process may
  // use (usable_cores.h) when it is made. Made on the first call, never at
  // load; stopped and joined when the library is unloaded or the process
  // exits; a forked child starts a pool of its own on its first use.
  static WorkerPool& shared();

  unsigned size() const { return size_; }

  // Where a batch joins the queue: behind every waiting batch, or ahead of
  // them (behind other batches that went ahead) when it finishes work its
  // caller has begun.
  enum class Turn { Last, Ahead };

  // What the calling thread does while its batch runs: waits, or, for tasks
  // that need nothing of a worker (image work in bands), stands in for the
  // workers that run posted tasks: it runs tasks of its own batch while more
  // workers are busy with posted tasks than callers stand in. Models loading
  // ahead then do not keep a page's preparation waiting, and the batch tasks
  // running at once stay within the number of workers.
  enum class Caller { Waits, StandsIn };

  // Runs task(0) .. task(count - 1) on the workers and returns when all have
  // run; the first exception a task throws is rethrown here once all are
  // done. Called from one of the workers (a task that needs a batch of its
  // own), or when no worker thread can be started, the tasks run on the
  // calling thread instead.
  void run(std::size_t count, const std::function<void(std::size_t)>& task, Turn turn = Turn::Last,
           Caller caller = Caller::Waits);

  // Runs work() on the calling thread while at most `most` workers run
  // task(0), task(1), ... in that order beside it, and returns how many of
  // them ran (all done by then): once work() returns, the tasks not yet
  // started are left out. For tasks that may as well run later, filling the
  // time a caller spends working alone. The first exception work() or a
  // task throws is rethrown once the started tasks are done. On a worker
  // thread, or when no worker thread can be started, only work() runs.
  std::size_t runBeside(std::size_t count, const std::function<void(std::size_t)>& task,
                        unsigned most, const std::function<void()>& work);

  // Hands task() over and returns at once: a worker runs it when no batch
  // is waiting, for work that only saves a later caller time (loading what
  // that caller would otherwise load itself). Tasks not started when the
  // pool stops are dropped, and so are the exceptions a task throws. False
  // when no worker thread can be started; nothing is queued then.
  bool post(std::function<void()> task);

  // Test hooks: the largest number of tasks that were running at one moment
  // since the last reset, and the number of batches with tasks not started.
  unsigned mostRunningAtOnce();
  void resetMostRunningAtOnce();
  std::size_t batchesWaiting();

  // Whether the calling thread is a worker of any pool.
  static bool onWorkerThread();

 private:
  struct Batch;
  static void* workerMain(void* pool);
  void work();
  void runPostedLocked(std::unique_lock<std::mutex>& lock);
  // Runs task `index` of `batch` with `lock` released; its failure, if the
  // batch's first, is kept for the caller.
  static void runTaskUnlocked(Batch& batch, std::size_t index, std::unique_lock<std::mutex>& lock);
  void queueLocked(Batch* batch);
  // Queues `batch`, starting the workers if need be, and wakes as many as
  // it can use; false when no worker can run it.
  bool queue(Batch* batch);
  bool startWorkersLocked();
  static void runInline(std::size_t count, const std::function<void(std::size_t)>& task);

  friend struct SharedPool;

  const unsigned size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Batch*> turns_;  // batches with tasks not yet started; the front one goes next
  std::deque<std::function<void()>> posted_;  // run when turns_ is empty
  std::size_t ahead_ = 0;                     // batches at the front of turns_ that went ahead
  std::vector<pthread_t> threads_;
  bool started_ = false;
  bool stopping_ = false;
  unsigned running_ = 0;        // tasks running on the workers, posted ones too
  unsigned postedRunning_ = 0;  // posted tasks running
  unsigned standIns_ = 0;       // callers running a task of their batch
  unsigned mostRunning_ = 0;
  // Counts every batch queued and task posted (and the stop), for workers
  // and waiting callers that watch for work for a moment before they sleep.
  std::atomic<unsigned> events_{0};
};

}  // namespace qv::kernel
