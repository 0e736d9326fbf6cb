// Service-control class over the Windows Service Control Manager.
#include "GServiceManager.h"

#include "service_wait.h"

bool TServiceManager::ConnectManager(const char* machineName, const char* databaseName,
                                     DWORD access) {
  ManagerHandle = OpenSCManagerA(machineName, databaseName, access);
  return ManagerHandle != nullptr;
}

// Needs ConnectManager first. Use one open per object: a second would overwrite the handle, and
// the destructor closes only the last.
bool TServiceManager::OpenByName(const char* serviceName, DWORD access) {
  ServiceHandle = OpenServiceA(ManagerHandle, serviceName, access);
  return ServiceHandle != nullptr;
}

bool TServiceManager::ProbeByName(const char* serviceName, DWORD access) {
  ServiceHandle = OpenServiceA(ManagerHandle, serviceName, access);
  // The error is read straight after the open, before another call can change it. With access
  // denied, for example, the result is true while the handle stays null, so true does not promise
  // a usable handle.
  return ServiceHandle != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

bool TServiceManager::Stop() {
  SERVICE_STATUS status{};
  return ControlService(ServiceHandle, SERVICE_CONTROL_STOP, &status) != FALSE;
}

bool TServiceManager::Start() { return StartWithArgs(0, nullptr); }

std::uint32_t TServiceManager::CurrentState() {
  SERVICE_STATUS status{};
  // 0 is no real service state, so IsRunning is false when the query fails.
  if (!QueryServiceStatus(ServiceHandle, &status)) return 0;
  return status.dwCurrentState;
}

bool TServiceManager::IsRunning() { return CurrentState() == qv::install::kServiceRunning; }

bool TServiceManager::StartWithArgs(DWORD argCount, const char** argVector) {
  return StartServiceA(ServiceHandle, argCount, argVector) != FALSE;
}

TServiceManager::~TServiceManager() {
  if (ServiceHandle != nullptr) CloseServiceHandle(ServiceHandle);
  if (ManagerHandle != nullptr) CloseServiceHandle(ManagerHandle);
}
