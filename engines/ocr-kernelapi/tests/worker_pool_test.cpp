// Tests of the engine's worker pool: every task runs once, never more tasks
// at once than workers whatever the number of callers, callers that wait
// together are served in turn, tasks posted without waiting run behind the
// batches (callers of image work standing in for workers they hold),
// failures reach the caller, workers keep OpenMP to one thread without
// changing it for the host's threads, and the shared pool has as many
// workers as the process may use cores.
#include "worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "usable_cores.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define QV_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_UNDER_TSAN 1
#endif
#endif

namespace qv::kernel {
namespace {

// Many callers at once: each task runs exactly once, and the number of tasks
// running at one moment (counted by the tasks and by the pool) never exceeds
// the workers.
TEST(WorkerPool, ManyCallersNeverRunMoreTasksThanWorkers) {
  struct Case {
    unsigned workers, callers, tasksPerCaller;
  };
  const Case cases[] = {{1, 4, 8}, {2, 8, 16}, {3, 16, 5}, {4, 2, 40}};
  for (const Case& c : cases) {
    WorkerPool pool(c.workers);
    std::atomic<unsigned> running{0}, most{0};
    std::vector<std::atomic<int>> runs(c.callers * c.tasksPerCaller);
    auto caller = [&](unsigned id) {
      pool.run(c.tasksPerCaller, [&](std::size_t i) {
        const unsigned now = ++running;
        unsigned seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Some work, so that tasks of different callers overlap.
        volatile unsigned sink = 0;
        for (unsigned k = 0; k < 20000; ++k) sink = sink + k;
        ++runs[id * c.tasksPerCaller + i];
        --running;
      });
    };
    std::vector<std::thread> threads;
    for (unsigned id = 0; id < c.callers; ++id) threads.emplace_back(caller, id);
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i].load(), 1) << c.workers << " workers: task " << i;
    }
    EXPECT_LE(most.load(), c.workers) << c.callers << " callers";
    EXPECT_LE(pool.mostRunningAtOnce(), c.workers) << c.callers << " callers";
    EXPECT_GE(pool.mostRunningAtOnce(), 1u);
  }
}

struct Queued {
  std::size_t tasks;
  WorkerPool::Turn turn = WorkerPool::Turn::Last;
};

// Queues one batch per caller, one after another, on a one-worker pool whose
// worker is held by a gate task until all are queued; returns the caller of
// each task in the order the tasks ran.
std::vector<int> servingOrder(const std::vector<Queued>& queued) {
  WorkerPool pool(1);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::vector<int> order;
  std::thread gate([&] {
    pool.run(1, [&](std::size_t) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open; });
    });
  });
  while (pool.mostRunningAtOnce() == 0) std::this_thread::yield();
  std::vector<std::thread> callers;
  for (std::size_t id = 0; id < queued.size(); ++id) {
    callers.emplace_back([&, id] {
      pool.run(
          queued[id].tasks,
          [&](std::size_t) {
            std::lock_guard lock(m);
            order.push_back(static_cast<int>(id));
          },
          queued[id].turn);
    });
    while (pool.batchesWaiting() < id + 1) std::this_thread::yield();
  }
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  gate.join();
  for (auto& t : callers) t.join();
  return order;
}

// Callers whose batches wait together take turns: no caller gets its next
// task started before every other waiting caller had one, whatever the
// sizes of their batches.
TEST(WorkerPool, CallersWaitingTogetherAreServedInTurn) {
  const std::vector<std::size_t> sizes = {2, 7, 4, 1, 5};
  std::vector<Queued> queued;
  for (std::size_t size : sizes) queued.push_back({size});
  const std::vector<int> order = servingOrder(queued);

  ASSERT_EQ(order.size(), 19u);
  std::map<int, std::size_t> served;
  for (std::size_t n = 0; n < order.size(); ++n) {
    const int id = order[n];
    // Every caller that still had tasks waiting when this one was served
    // has been served as often.
    for (std::size_t other = 0; other < sizes.size(); ++other) {
      if (served[static_cast<int>(other)] < sizes[other]) {
        EXPECT_LE(served[id], served[static_cast<int>(other)])
            << "task " << n << " of caller " << id << " started before caller " << other
            << " had its turn";
      }
    }
    ++served[id];
  }
  for (std::size_t id = 0; id < sizes.size(); ++id)
    EXPECT_EQ(served[static_cast<int>(id)], sizes[id]);
}

// A batch that finishes begun work goes ahead of the batches waiting; such
// batches take turns among themselves, and the others keep theirs.
TEST(WorkerPool, BatchesThatGoAheadAreServedFirst) {
  const auto last = WorkerPool::Turn::Last, ahead = WorkerPool::Turn::Ahead;
  EXPECT_EQ(servingOrder({{2, last}, {2, ahead}, {3, last}, {2, ahead}}),
            (std::vector<int>{1, 3, 1, 3, 0, 2, 0, 2, 2}));
}

TEST(WorkerPool, FailuresReachTheCallerAfterEveryTaskRan) {
  WorkerPool pool(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run(10,
                        [&](std::size_t i) {
                          ++ran;
                          if (i == 3) throw std::runtime_error("task 3");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 10);
  // The pool goes on serving.
  pool.run(4, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 14);
}

// Tasks beside the caller's own work start in order on at most `most`
// workers, leaving the others to the batches the work runs meanwhile; the
// tasks not begun when the work ends never run, and failures of the work or
// of a task reach the caller once the begun tasks are done.
TEST(WorkerPool, TasksBesideTheCallersWorkStopWithIt) {
  WorkerPool pool(3);
  constexpr std::size_t kTasks = 1000;  // far more than run before the work ends
  std::vector<std::atomic<int>> runs(kTasks);
  std::atomic<unsigned> running{0}, most{0};
  std::atomic<std::size_t> started{0};
  std::atomic<int> inner{0};
  const std::size_t ran = pool.runBeside(
      kTasks,
      [&](std::size_t i) {
        const unsigned now = ++running;
        unsigned seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++runs[i];
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
      },
      1,
      [&] {
        pool.run(8, [&](std::size_t) { ++inner; });
        while (started.load() < 5) std::this_thread::yield();
      });
  EXPECT_EQ(inner.load(), 8);
  EXPECT_GE(ran, 5u);
  EXPECT_LT(ran, kTasks);
  for (std::size_t i = 0; i < kTasks; ++i) {
    ASSERT_EQ(runs[i].load(), i < ran ? 1 : 0) << "task " << i << " of " << ran << " run";
  }
  EXPECT_EQ(most.load(), 1u);

  std::atomic<bool> failed{false};
  EXPECT_THROW(pool.runBeside(
                   4,
                   [&](std::size_t) {
                     failed = true;
                     throw std::runtime_error("task");
                   },
                   2,
                   [&] {
                     while (!failed.load()) std::this_thread::yield();
                   }),
               std::runtime_error);
  EXPECT_THROW(pool.runBeside(
                   4, [](std::size_t) {}, 2, [] { throw std::logic_error("work"); }),
               std::logic_error);
  // The pool goes on serving; on a worker only the work runs.
  std::atomic<std::size_t> besideOnWorker{99};
  pool.run(1, [&](std::size_t) {
    besideOnWorker = pool.runBeside(
        4, [&](std::size_t) { ++inner; }, 2, [] {});
  });
  EXPECT_EQ(besideOnWorker.load(), 0u);
  EXPECT_EQ(inner.load(), 8);
}

// Posted tasks run once each on a free worker, behind every batch a caller
// waits for, and never beyond the workers; a failing one leaves the pool
// serving.
TEST(WorkerPool, PostedTasksRunWhenNoBatchWaits) {
  WorkerPool pool(1);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;
  bool open = false;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
    changed.notify_all();
  };
  ASSERT_TRUE(pool.post([&] {
    std::unique_lock lock(mutex);
    order.push_back("gate");
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !order.empty(); });  // the worker is held
  }
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("posted"); }));
  ASSERT_TRUE(pool.post([&] { note("posted"); }));
  std::thread caller(
      [&] { pool.run(2, [&](std::size_t i) { note("batch" + std::to_string(i)); }); });
  while (pool.batchesWaiting() == 0) std::this_thread::yield();
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  caller.join();
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return order.size() == 4; });
  }
  EXPECT_EQ(order, (std::vector<std::string>{"gate", "batch0", "batch1", "posted"}));
  EXPECT_EQ(pool.mostRunningAtOnce(), 1u);
}

// A caller that may stand in runs its batch itself while the only worker is
// held by a posted task (models loading ahead), and waits for the workers
// otherwise; a caller that waits leaves every task to the workers.
TEST(WorkerPool, CallersStandInForWorkersBusyWithPostedTasks) {
  WorkerPool pool(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, open = false;
  ASSERT_TRUE(pool.post([&] {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    // Let go after a while whatever happens, so that a caller that waits
    // for the worker fails the test instead of hanging it.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  const auto onCaller = [&](WorkerPool::Caller caller, std::size_t count) {
    std::atomic<int> here{0};
    const std::thread::id me = std::this_thread::get_id();
    pool.run(
        count, [&](std::size_t) { here += std::this_thread::get_id() == me ? 1 : 0; },
        WorkerPool::Turn::Last, caller);
    return here.load();
  };
  EXPECT_EQ(onCaller(WorkerPool::Caller::StandsIn, 3), 3);  // before the worker is free
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  // Run by the worker once the posted task is done; then it is free.
  EXPECT_EQ(onCaller(WorkerPool::Caller::Waits, 4), 0);
  EXPECT_EQ(onCaller(WorkerPool::Caller::StandsIn, 4), 0);
  EXPECT_EQ(pool.mostRunningAtOnce(), 1u);
}

// A task that needs a batch of its own runs it itself instead of waiting
// for workers that may all be waiting likewise.
TEST(WorkerPool, BatchesFromInsideATaskRunOnThatWorker) {
  WorkerPool pool(2);
  std::atomic<int> inner{0};
  pool.run(4, [&](std::size_t) {
    EXPECT_TRUE(WorkerPool::onWorkerThread());
    pool.run(3, [&](std::size_t) { ++inner; });
  });
  EXPECT_EQ(inner.load(), 12);
  EXPECT_FALSE(WorkerPool::onWorkerThread());
}

#ifdef _OPENMP
int teamSize() {
  int size = 0;
#pragma omp parallel num_threads(4)
  {
#pragma omp single
    size = omp_get_num_threads();
  }
  return size;
}

// Tesseract's parallel loops ask for teams of their own size; on the
// workers every one of them runs on the worker alone. The host's threads
// keep their teams.
TEST(WorkerPool, WorkersRunOpenMpRegionsAlone) {
  WorkerPool& pool = WorkerPool::shared();
  std::vector<int> sizes(8, 0);
  pool.run(sizes.size(), [&](std::size_t i) { sizes[i] = teamSize(); });
  for (int s : sizes) EXPECT_EQ(s, 1);
#ifndef QV_UNDER_TSAN  // the OpenMP runtime's own threads are not instrumented
  EXPECT_EQ(teamSize(), 4) << "a host thread's OpenMP settings are its own";
#endif
}
#endif

#ifndef QV_UNDER_TSAN  // no threads may start after a multi-threaded fork there
// A child forked while the shared pool has workers gets a pool of its own.
TEST(WorkerPool, ForkedChildMakesAPoolOfItsOwn) {
  std::atomic<int> ran{0};
  WorkerPool::shared().run(4, [&](std::size_t) { ++ran; });
  ASSERT_EQ(ran.load(), 4);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // a hang shows as a failed child, not a stuck test
    std::atomic<int> childRan{0};
    WorkerPool::shared().run(6, [&](std::size_t) { childRan += WorkerPool::onWorkerThread(); });
    ::_exit(childRan.load() == 6 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  WorkerPool::shared().run(2, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 6);
}
#endif

// A cgroup's CPU quota in cores, rounded up; no limit or an unreadable text
// leaves the count to the affinity mask.
TEST(UsableCores, CpuQuotaInCores) {
  const struct {
    const char* cpuMax;
    unsigned cores;
  } cases[] = {
      {"max 100000\n", 0},
      {"200000 100000\n", 2},
      {"150000 100000", 2},
      {"50000 100000\n", 1},
      {"1 100000", 1},
      {"0 100000", 0},
      {"", 0},
      {"max", 0},
      {"100000", 0},
      {"x 100000", 0},
      {"100000 0", 0},
      {"100000 10a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(coresOfCpuMax(c.cpuMax), c.cores) << '"' << c.cpuMax << '"';
}

#ifndef QV_UNDER_TSAN  // no threads may start after a multi-threaded fork there
// A process held to one CPU (taskset, a container's cpuset) counts one
// usable core, and its shared pool runs one worker, not one per CPU of the
// machine.
TEST(UsableCores, ProcessHeldToOneCpuRunsOneWorker) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) ::_exit(2);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(3);
    if (usableCores() != 1) ::_exit(4);
    WorkerPool& pool = WorkerPool::shared();
    std::atomic<int> ran{0};
    pool.run(3, [&](std::size_t) { ++ran; });
    ::_exit(pool.size() == 1 && pool.mostRunningAtOnce() == 1 && ran == 3 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
      << " (4: more than one usable core counted, 5: the pool ran more than one worker)";
}
#endif

}  // namespace
}  // namespace qv::kernel
