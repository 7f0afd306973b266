// The local channel on Windows: a named pipe, \\.\pipe\lobby-admin-PORT,
// bridged to loopback TCP for the event loop.
//
// Why a bridge: the loop waits with WSAPoll, which takes sockets only; a
// pipe's overlapped events cannot join that wait, and a timer that polls
// the pipes would add a delay to every reply and a wake-up to every idle
// second. So a pipe thread waits for pipe clients; for each one it opens
// a loopback TCP connection to a listener of ours on 127.0.0.1 and runs
// two small threads that copy bytes, pipe to socket and socket to pipe.
// The loop watches the loopback listener and serves the server's end of
// each bridge like any admin socket, so the admin console, its parser and
// its sessions are the same on both platforms.
//
// Who may come in is the pipe's business: its security descriptor admits
// the server's own user and Administrators, and denies network logons;
// remote clients are refused, and the first instance is ours alone, so no
// other process can serve the name before us. The loopback listener takes
// only the bridges' own connections: each bridge binds its local port with
// SO_EXCLUSIVEADDRUSE and notes it before it connects, and accept() closes
// any connection from a port not noted, so another local program cannot
// walk around the pipe's security through the TCP port.
//
// Costs: one thread while open, two per connected pipe client (the console
// closes clients beyond its limit at once); bytes are copied once more
// through loopback, which for an operator's commands is nothing.
#include <winsock2.h>
#include <windows.h>
#include <sddl.h>
#include <ws2tcpip.h>

#include <atomic>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "common/windows_error.h"
#include "net/unix_listener.h"
#include "net/winsock_handle.h"

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
// Pipe instances at once: the console's sessions and a few more that
// wait to be told the console is full.
constexpr DWORD kMaxPipeInstances = 32;
// The pipe's buffers each way; replies to an operator are small.
constexpr DWORD kPipeBufferBytes = 64 * 1024;
// Bytes copied per read in the bridges.
constexpr int kCopyChunkBytes = 16 * 1024;
// How often a bridge waiting on its socket looks whether the listener is
// closing; a stop waits at most this long for each bridge.
constexpr int kStopCheckMs = 100;
// After a failed pipe instance, the pipe thread tries again this late.
constexpr DWORD kRetryMs = 100;

// The SID of the process's user as text (S-1-5-...), or empty.
std::string ownUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::string sidText;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    char* text = nullptr;
    if (::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sidText = text;
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return sidText;
}

// A loopback address with port (host order).
sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing, the
// port ours alone; its port in boundPort. INVALID_SOCKET on failure.
SOCKET boundLoopbackSocket(uint16_t& boundPort) {
  const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) return handle;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  int on = 1;
  sockaddr_in address = loopback(0);
  int length = sizeof address;
  if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
      ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(handle);
    return INVALID_SOCKET;
  }
  boundPort = ntohs(address.sin_port);
  return handle;
}

// Waits for an overlapped call on handle to finish, or for stop; true with
// the bytes moved when it finished well. A stop cancels the call first.
bool finishOverlapped(HANDLE handle, OVERLAPPED& call, HANDLE stop, DWORD& moved) {
  const HANDLE events[2] = {call.hEvent, stop};
  if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) ::CancelIoEx(handle, &call);
  return ::GetOverlappedResult(handle, &call, &moved, TRUE) != 0;
}

}  // namespace

// One pipe client and its loopback connection.
struct Bridge {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  SOCKET socket = INVALID_SOCKET;
  // Set when either direction ends, or the listener closes.
  HANDLE ended = nullptr;
  std::atomic<int> running{0};
  std::thread toSocket;
  std::thread toPipe;

  ~Bridge() {
    if (toSocket.joinable()) toSocket.join();
    if (toPipe.joinable()) toPipe.join();
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    if (ended != nullptr) ::CloseHandle(ended);
  }

  // The pipe client's bytes to the server, until the client goes.
  void copyToSocket() {
    OVERLAPPED call{};
    call.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char chunk[kCopyChunkBytes];
    for (;;) {
      ::ResetEvent(call.hEvent);
      DWORD got = 0;
      if (!::ReadFile(pipe, chunk, sizeof chunk, nullptr, &call) && ::GetLastError() != ERROR_IO_PENDING) break;
      if (!finishOverlapped(pipe, call, ended, got) || got == 0) break;
      if (!sendAll(chunk, static_cast<int>(got))) break;
    }
    ::CloseHandle(call.hEvent);
    // The server sees the client's end as a closed peer.
    ::shutdown(socket, SD_SEND);
    ::SetEvent(ended);
  }

  // The server's replies to the pipe client, until the server closes.
  void copyToPipe(const std::atomic<bool>& stopping) {
    OVERLAPPED call{};
    call.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char chunk[kCopyChunkBytes];
    while (!stopping.load()) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket, &readable);
      timeval slice{0, kStopCheckMs * 1000};
      const int ready = ::select(0, &readable, nullptr, nullptr, &slice);
      if (ready < 0) break;
      if (ready == 0) continue;
      const int got = ::recv(socket, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      ::ResetEvent(call.hEvent);
      DWORD written = 0;
      if (!::WriteFile(pipe, chunk, static_cast<DWORD>(got), nullptr, &call) && ::GetLastError() != ERROR_IO_PENDING)
        break;
      if (!finishOverlapped(pipe, call, ended, written)) break;
    }
    ::CloseHandle(call.hEvent);
    ::SetEvent(ended);
  }

  // The last direction to end closes the pipe at once, so the client
  // sees the end when the server closes its session (a time-out, a full
  // console), not only when the bridge is reaped.
  void finishDirection() {
    if (running.fetch_sub(1) != 1) return;
    ::CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
  }

  bool sendAll(const char* bytes, int count) {
    while (count > 0) {
      const int sent = ::send(socket, bytes, count, 0);
      if (sent <= 0) return false;
      bytes += sent;
      count -= sent;
    }
    return true;
  }
};

struct UnixListener::Platform {
  std::string pipeName;
  PSECURITY_DESCRIPTOR security = nullptr;
  SOCKET listener = INVALID_SOCKET;
  uint16_t listenerPort = 0;
  HANDLE stop = nullptr;
  std::atomic<bool> stopping{false};
  std::thread pipeThread;
  std::mutex mutex;
  // The local ports of bridges that connected and were not accepted yet.
  std::set<uint16_t> bridgePorts;
  std::list<Bridge> bridges;

  ~Platform() {
    if (security != nullptr) ::LocalFree(security);
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    if (stop != nullptr) ::CloseHandle(stop);
  }

  // A new instance of the pipe; the first one fails when the name is taken.
  HANDLE makeInstance(bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return ::CreateNamedPipeA(pipeName.c_str(), openMode,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              kMaxPipeInstances, kPipeBufferBytes, kPipeBufferBytes, 0, &attributes);
  }

  // Waits for a client on instance; false when the listener closes.
  bool awaitClient(HANDLE instance, bool& connected) {
    OVERLAPPED call{};
    call.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    connected = ::ConnectNamedPipe(instance, &call) != 0;
    const DWORD error = ::GetLastError();
    if (!connected && error == ERROR_PIPE_CONNECTED) connected = true;
    if (!connected && error == ERROR_IO_PENDING) {
      DWORD unused = 0;
      connected = finishOverlapped(instance, call, stop, unused);
    }
    ::CloseHandle(call.hEvent);
    return !stopping.load();
  }

  // The pipe thread: one instance waits for a client at a time.
  void servePipe(HANDLE instance) {
    for (;;) {
      bool connected = false;
      const bool open = instance != INVALID_HANDLE_VALUE && awaitClient(instance, connected);
      if (instance != INVALID_HANDLE_VALUE) {
        if (open && connected) {
          startBridge(instance);
        } else {
          ::CloseHandle(instance);
        }
      }
      if (stopping.load()) return;
      instance = makeInstance(false);
      // Every instance busy (or a passing failure): try again a bit later.
      if (instance == INVALID_HANDLE_VALUE && ::WaitForSingleObject(stop, kRetryMs) == WAIT_OBJECT_0) return;
    }
  }

  // Bridges a connected pipe instance to the loopback listener, and drops
  // the bridges that have ended.
  void startBridge(HANDLE instance) {
    uint16_t port = 0;
    const SOCKET socket = boundLoopbackSocket(port);
    if (socket == INVALID_SOCKET) {
      ::CloseHandle(instance);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      bridgePorts.insert(port);
    }
    const sockaddr_in to = loopback(listenerPort);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      std::lock_guard<std::mutex> lock(mutex);
      bridgePorts.erase(port);
      ::closesocket(socket);
      ::CloseHandle(instance);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    bridges.remove_if([](const Bridge& bridge) { return bridge.running.load() == 0; });
    Bridge& bridge = bridges.emplace_back();
    bridge.pipe = instance;
    bridge.socket = socket;
    bridge.ended = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bridge.running.store(2);
    bridge.toSocket = std::thread([&bridge] {
      bridge.copyToSocket();
      bridge.finishDirection();
    });
    bridge.toPipe = std::thread([&bridge, this] {
      bridge.copyToPipe(stopping);
      bridge.finishDirection();
    });
  }
};

UnixListener::UnixListener() = default;

UnixListener::~UnixListener() { close(); }

std::string UnixListener::defaultPath(const std::string& /*socketName*/, uint16_t port) {
  return std::string(kPipePrefix) + "lobby-admin-" + std::to_string(port);
}

std::string UnixListener::note() const {
  if (platform_ == nullptr) return {};
  return " (bridged through 127.0.0.1:" + std::to_string(platform_->listenerPort) + ")";
}

bool UnixListener::open(const std::string& path, std::string& reason) {
  close();
  if (path.rfind(kPipePrefix, 0) != 0 || path.size() == sizeof kPipePrefix - 1 || path.size() > 256) {
    reason = "not a pipe name (\\\\.\\pipe\\NAME, at most 256 characters)";
    return false;
  }
  auto platform = std::make_unique<Platform>();
  platform->pipeName = path;
  const std::string sid = ownUserSid();
  // No network logons; all rights for this user and for Administrators.
  const std::string sddl = "D:P(D;;GA;;;NU)(A;;GA;;;" + sid + ")(A;;GA;;;BA)";
  if (sid.empty() ||
      !::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &platform->security,
                                                              nullptr)) {
    reason = "no security descriptor: " + windowsErrorText(::GetLastError());
    return false;
  }
  const HANDLE first = platform->makeInstance(true);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    reason = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY ? "the pipe is in use (another server?)"
                                                                       : windowsErrorText(error);
    return false;
  }
  platform->listener = boundLoopbackSocket(platform->listenerPort);
  u_long nonBlocking = 1;
  if (platform->listener == INVALID_SOCKET || ::listen(platform->listener, SOMAXCONN) != 0 ||
      ::ioctlsocket(platform->listener, FIONBIO, &nonBlocking) != 0) {
    reason = "no loopback listener for the pipe's bridges: error " + std::to_string(::WSAGetLastError());
    ::CloseHandle(first);
    return false;
  }
  platform->stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Platform& running = *platform;
  platform->pipeThread = std::thread([&running, first] { running.servePipe(first); });
  fd_ = fromWinsockUnchecked(platform->listener);
  path_ = path;
  platform_ = std::move(platform);
  return true;
}

int UnixListener::accept(int& errorNumber) {
  errorNumber = 0;
  if (platform_ == nullptr) return -1;
  for (;;) {
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET client = ::accept(platform_->listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (client == INVALID_SOCKET) {
      const int error = ::WSAGetLastError();
      if (error != WSAEWOULDBLOCK && error != WSAEINTR) errorNumber = error;
      return -1;
    }
    bool ours = false;
    {
      std::lock_guard<std::mutex> lock(platform_->mutex);
      ours = peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && platform_->bridgePorts.erase(ntohs(peer.sin_port)) > 0;
    }
    u_long nonBlocking = 1;
    const int descriptor = fromWinsock(client);
    if (ours && descriptor >= 0 && ::ioctlsocket(client, FIONBIO, &nonBlocking) == 0) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
      return descriptor;
    }
    // Not a bridge of ours: someone else on this machine found the port.
    if (descriptor >= 0) ::closesocket(client);
  }
}

void UnixListener::close() {
  if (platform_ == nullptr) return;
  platform_->stopping.store(true);
  ::SetEvent(platform_->stop);
  if (platform_->pipeThread.joinable()) platform_->pipeThread.join();
  {
    std::lock_guard<std::mutex> lock(platform_->mutex);
    for (Bridge& bridge : platform_->bridges) ::SetEvent(bridge.ended);
  }
  // The bridges' destructors wait for their threads.
  platform_->bridges.clear();
  platform_.reset();
  fd_ = -1;
  path_.clear();
}
