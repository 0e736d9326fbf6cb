// A Windows service for the service-control tests. Its binary path takes the
// milliseconds it stays start pending and stop pending, and "fail" to stop
// again right after its start instead of running:
//   qvinst_test_service.exe START_MS STOP_MS [fail]
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;
DWORD startPendingMs = 0;
DWORD stopPendingMs = 0;
bool failStart = false;

void report(DWORD state, DWORD waitHint) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwWaitHint = waitHint;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING, stopPendingMs + 1000);
    SetEvent(stopEvent);
  }
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, char**) {
  statusHandle = RegisterServiceCtrlHandlerExA("", control, nullptr);
  report(SERVICE_START_PENDING, startPendingMs + 1000);
  Sleep(startPendingMs);
  if (failStart) {
    report(SERVICE_STOPPED, 0);
    return;
  }
  report(SERVICE_RUNNING, 0);
  WaitForSingleObject(stopEvent, INFINITE);
  Sleep(stopPendingMs);
  report(SERVICE_STOPPED, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) startPendingMs = std::strtoul(argv[1], nullptr, 10);
  if (argc > 2) stopPendingMs = std::strtoul(argv[2], nullptr, 10);
  failStart = argc > 3 && std::strcmp(argv[3], "fail") == 0;
  stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char name[] = "";
  SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
