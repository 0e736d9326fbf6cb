// Allocation failures at every point of a session and a single-page export:
// no exception leaves the library, every start is stopped and every
// collection and page released, and the library's own failures are reported
// as RC_OTHER_ERROR with a null text.
#include <cstdlib>
#include <new>

#include "engine_fixture.h"

namespace {

// Allocations left before the next one fails on this thread; -1: no limit.
thread_local long allocationsLeft = -1;

void* allocate(std::size_t size) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

// Arms the failure for the lifetime of the object.
class FailingAllocation {
 public:
  explicit FailingAllocation(long after) { allocationsLeft = after; }
  ~FailingAllocation() { allocationsLeft = -1; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // True if the armed failure was never reached.
  static bool unused() { return allocationsLeft > 0; }
};

}  // namespace

// Replaced for the whole process, the libraries included.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace qv::nuance::test {
namespace {

using AllocationTest = EngineTest;

bool isKnownCode(ReturnCode code) { return code <= RC_OTHER_ERROR && code != 1 && code != 11; }

TEST_F(AllocationTest, EveryFailingAllocationIsContained) {
  const std::string sessionPdf = path("session.pdf");
  const std::string singlePdf = path("single.pdf");
  int libraryFailures = 0;
  bool completed = false;
  for (long after = 0; after < 5000 && !completed; ++after) {
    qv::scripted::reset();
    ReturnStatus statuses[6] = {};
    int count = 0;
    bool unused = false;
    {
      // Nothing in this block allocates but the library and the engine.
      FailingAllocation failing(after);
      char* id = nullptr;
      statuses[count++] = multiPageStart(&id, sessionPdf.c_str(), 1);
      if (statuses[0].returnCode == RC_OK) {
        statuses[count++] = multiPageAddPage(id, "a.tif", 0, 0);
        statuses[count++] = multiPageAddPage(id, "b.tif", 0, 0);
        statuses[count++] = multiPageAddPage(id, "c.tif", 0, 0);
        statuses[count++] = multiPageFinish(id);
      }
      statuses[count++] = singlePageExportPdf("s.tif", singlePdf.c_str(), 1, nullptr, 0, 0);
      unused = FailingAllocation::unused();
    }
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(isKnownCode(statuses[i].returnCode)) << "after " << after << " call " << i;
      // The engine's own allocation failures come back as engine codes.
      if (statuses[i].returnCode == RC_OTHER_ERROR && statuses[i].recApiErrCode == nullptr) {
        ++libraryFailures;
      }
    }
    ASSERT_EQ(qv::scripted::quits(), qv::scripted::starts()) << "after " << after;
    ASSERT_EQ(qv::scripted::liveCollections(), 0) << "after " << after;
    ASSERT_EQ(qv::scripted::livePages(), 0) << "after " << after;
    completed = unused;
  }
  EXPECT_TRUE(completed) << "the sequence never ran without a failing allocation";
  EXPECT_GT(libraryFailures, 0) << "no allocation of the library itself failed";
}

}  // namespace
}  // namespace qv::nuance::test
