// Host name through Windows Sockets 1.1, started and cleaned up per call.
#include <winsock2.h>

#include <cstring>
#include <vector>

#include "install_ops.h"

namespace qv::install {
namespace {

class SocketsSession {
 public:
  SocketsSession() {
    WSADATA data;
    // The result is kept because WSACleanup may only be paired with a successful start.
    started_ = WSAStartup(0x0101, &data) == 0;
  }
  ~SocketsSession() {
    if (started_) WSACleanup();
  }
  SocketsSession(const SocketsSession&) = delete;
  SocketsSession& operator=(const SocketsSession&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace

void queryHostName(std::string& resultText) {
  constexpr int kBufferSize = 255;
  SocketsSession sockets;
  // Leaves the text as the caller passed it, as does a failed lookup below.
  if (!sockets.started()) return;
  std::vector<char> buffer(kBufferSize, '\0');
  if (gethostname(buffer.data(), kBufferSize) == 0) {
    // The length search is bounded by the buffer, so a name without a final zero cannot be read
    // past its end.
    resultText.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
}

}  // namespace qv::install
