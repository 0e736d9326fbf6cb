// The service exports' work: each call has its own TServiceManager, which
// connects, opens the service, does one job and closes both handles.
#include "GServiceManager.h"
#include "install_ops.h"
#include "service_wait.h"

namespace qv::install {
namespace {

// SC_MANAGER_ALL_ACCESS, asked for both the manager and the service.
constexpr DWORD kAccess = 0xF003F;

}  // namespace

bool serviceExists(const char* serviceName) {
  TServiceManager manager;
  if (!manager.ConnectManager(nullptr, nullptr, kAccess)) return false;
  return manager.ProbeByName(serviceName, kAccess);
}

bool serviceRunning(const char* serviceName) {
  TServiceManager manager;
  if (!manager.ConnectManager(nullptr, nullptr, kAccess)) return false;
  manager.OpenByName(serviceName, kAccess);
  return manager.IsRunning();
}

bool startStopService(const char* serviceName, bool start, bool wait) {
  TServiceManager manager;
  if (!manager.ConnectManager(nullptr, nullptr, kAccess)) return false;
  if (!manager.OpenByName(serviceName, kAccess)) return false;
  // The wait runs whether or not the request was accepted; the result is
  // the request's alone.
  const bool accepted = start ? manager.Start() : manager.Stop();
  if (wait) {
    SystemPollClock clock;
    waitWhilePending(
        start ? kServiceStartPending : kServiceStopPending,
        [&manager] { return manager.CurrentState(); }, clock);
  }
  return accepted;
}

}  // namespace qv::install
