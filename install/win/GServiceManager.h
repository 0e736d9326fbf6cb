// TServiceManager: one connection to the Service Control Manager and one
// opened service, both closed when the object is destroyed.
#pragma once

#include <windows.h>

#include <cstdint>

class TServiceManager {
 public:
  TServiceManager() = default;
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // Opens the manager of `machineName`'s `databaseName` (null: the local
  // machine's active database); keeps the handle even when it is null.
  bool ConnectManager(const char* machineName, const char* databaseName, DWORD access);
  // Opens the named service; true when a handle was obtained.
  bool OpenByName(const char* serviceName, DWORD access);
  // Opens the named service like OpenByName, but false only when the
  // service does not exist; any other failure still counts as existing.
  bool ProbeByName(const char* serviceName, DWORD access);
  // Sends the stop control; true when the platform accepted it.
  bool Stop();
  // Starts the service without start arguments.
  bool Start();
  // The service's current state, or 0 when the status cannot be queried.
  std::uint32_t CurrentState();
  bool IsRunning();
  bool StartWithArgs(DWORD argCount, const char** argVector);

  // Closes the service first, then the manager.
  virtual ~TServiceManager();

 private:
  SC_HANDLE ManagerHandle = nullptr;
  SC_HANDLE ServiceHandle = nullptr;
};
