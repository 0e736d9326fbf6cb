// The engine loaded at run time, as a host may load it: loading starts no
// thread, a recognition starts the worker pool, and unloading the library
// joins the workers before its code goes away and leaves Leptonica, which
// the host may go on using, with an allocator of its own.
#include <KernelApi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Each thread has one directory entry under /proc/self/task, so the entries are counted, skipping
// names that start with a dot: ".", "..", "812" and "815" give 2. Returns -1 when the directory
// cannot be opened.
int threadCount() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// The cast checks nothing, so F must match the export's real signature. A missing name gives null,
// which the combined assertion in the test catches before any pointer is called.
template <typename F>
F symbol(void* library, const char* name) {
  return reinterpret_cast<F>(::dlsym(library, name));
}

TEST(KernelUnload, WorkersStartOnFirstUseAndStopAtUnload) {
  const int before = threadCount();
  // Leptonica held by the host, so that it stays loaded after the engine.
  void* leptonica = ::dlopen("liblept.so.5", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(leptonica, nullptr) << ::dlerror();
  void* library = ::dlopen(QV_KERNELAPI_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_EQ(threadCount(), before) << "loading starts no thread";

  auto init = symbol<RECERR (*)(const char*, const char*)>(library, "kRecInitU8");
  auto quit = symbol<RECERR (*)()>(library, "kRecQuit");
  auto create = symbol<int (*)(int)>(library, "kRecCreateSettingsCollection");
  auto load = symbol<RECERR (*)(int, const char*, HPAGE*, int)>(library, "kRecLoadImgFU8");
  auto prepare = symbol<RECERR (*)(int, HPAGE)>(library, "kRecPreprocessImg");
  auto locate = symbol<RECERR (*)(int, HPAGE)>(library, "kRecLocateZones");
  auto recognise = symbol<RECERR (*)(int, HPAGE, const char*)>(library, "kRecRecognizeU8");
  auto freePage = symbol<RECERR (*)(HPAGE)>(library, "kRecFreeImg");
  ASSERT_TRUE(init && quit && create && load && prepare && locate && recognise && freePage);

  ASSERT_EQ(init("Vellumcore", "Vellumcore"), REC_OK);
  const int sid = create(-1);
  HPAGE page = nullptr;
  const std::string image = std::string(QV_KERNEL_FIXTURES) + "/text_page.tif";
  ASSERT_EQ(load(sid, image.c_str(), &page, 0), REC_OK);
  EXPECT_EQ(prepare(sid, page), REC_OK);
  EXPECT_EQ(locate(sid, page), REC_OK);
  EXPECT_EQ(recognise(sid, page, nullptr), REC_OK);
  EXPECT_GT(threadCount(), before) << "the workers run";
  freePage(page);
  quit();

  ASSERT_EQ(::dlclose(library), 0) << ::dlerror();
  EXPECT_FALSE(mapped("libkernelapi.so")) << "the library is unloaded";
  EXPECT_EQ(threadCount(), before) << "unloading joined the workers";

  struct Pix;
  auto createPix = symbol<Pix* (*)(int, int, int)>(leptonica, "pixCreate");
  auto destroyPix = symbol<void (*)(Pix**)>(leptonica, "pixDestroy");
  ASSERT_TRUE(createPix && destroyPix);
  Pix* pix = createPix(2480, 3508, 1);  // an image as large as a page's
  EXPECT_NE(pix, nullptr);
  destroyPix(&pix);
  ::dlclose(leptonica);
}

}  // namespace
