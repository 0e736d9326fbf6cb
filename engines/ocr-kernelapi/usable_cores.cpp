// Cores of the process: the affinity mask of the calling thread (which the
// workers it starts inherit) and the CPU quota of each control group from
// the process's own up to the root (cgroup v2; a parent's limit holds for
// its children too).
#include "usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

namespace qv::kernel {

namespace {

unsigned coresOfAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// The cgroup v2 path of this process ("0::/user.slice/..."), empty when
// there is none (cgroup v1 only, or no /proc).
std::string ownCgroup() {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return {};
}

unsigned coresOfQuota() {
  std::string path = ownCgroup();
  if (path.empty() || path[0] != '/') return 0;
  unsigned least = 0;
  for (;;) {
    std::ifstream file("/sys/fs/cgroup" + path + "/cpu.max");
    std::string text;
    if (std::getline(file, text)) {
      const unsigned cores = coresOfCpuMax(text);
      if (cores != 0 && (least == 0 || cores < least)) least = cores;
    }
    if (path == "/") break;
    const auto slash = path.find_last_of('/');
    path.resize(slash == 0 ? 1 : slash);
  }
  return least;
}

}  // namespace

unsigned coresOfCpuMax(std::string_view cpuMax) {
  const auto space = cpuMax.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view quotaText = cpuMax.substr(0, space);
  std::string_view periodText = cpuMax.substr(space + 1);
  while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' '))
    periodText.remove_suffix(1);
  unsigned long long quota = 0, period = 0;
  const auto q = std::from_chars(quotaText.data(), quotaText.data() + quotaText.size(), quota);
  const auto p = std::from_chars(periodText.data(), periodText.data() + periodText.size(), period);
  if (q.ec != std::errc() || q.ptr != quotaText.data() + quotaText.size() || p.ec != std::errc() ||
      p.ptr != periodText.data() + periodText.size() || quota == 0 || period == 0)
    return 0;
  const unsigned long long cores = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<unsigned long long>(cores, 1u << 16));
}

unsigned usableCores() {
  unsigned cores = coresOfAffinity();
  if (cores == 0) cores = std::thread::hardware_concurrency();
  const unsigned quota = coresOfQuota();
  if (quota != 0 && (cores == 0 || quota < cores)) cores = quota;
  return std::max(1u, cores);
}

}  // namespace qv::kernel
