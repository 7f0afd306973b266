// The admin link on Windows: the server's named pipe, opened for
// overlapped reads so a read can wait with a time-out; one read is kept
// pending from one receive() to the next.
#include <windows.h>

#include "lobby-cli/admin_link.h"
#include "common/windows_error.h"

namespace lobby_cli {
namespace {

// A server whose every pipe instance is busy is waited for this long.
constexpr DWORD kBusyWaitMs = 2000;
constexpr DWORD kReadChunkBytes = 4096;

}  // namespace

// Lives on the heap at a fixed address because the system writes into read and chunk while a read
// is pending, also between calls. Separate read and write structures let a command go out while
// that read still waits.
struct AdminLink::State {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED read{};
  OVERLAPPED write{};
  bool reading = false;
  char chunk[kReadChunkBytes];
};

AdminLink::AdminLink() : state_(std::make_unique<State>()) {
  // Both events are manual-reset, so a finished operation stays signalled until the next one
  // resets it.
  state_->read.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  state_->write.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

AdminLink::~AdminLink() {
  if (state_->pipe != INVALID_HANDLE_VALUE) {
    // A pending read must be cancelled and then waited for: the system could otherwise still write
    // into chunk after State is freed.
    if (state_->reading) {
      ::CancelIoEx(state_->pipe, &state_->read);
      DWORD unused = 0;
      ::GetOverlappedResult(state_->pipe, &state_->read, &unused, TRUE);
    }
    ::CloseHandle(state_->pipe);
  }
  ::CloseHandle(state_->read.hEvent);
  ::CloseHandle(state_->write.hEvent);
}

bool AdminLink::open(const std::string& path, std::string& error) {
  // A busy pipe earns a wait for a free instance and a second try; another error ends the loop at
  // once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    state_->pipe = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (state_->pipe != INVALID_HANDLE_VALUE) return true;
    if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeA(path.c_str(), kBusyWaitMs)) break;
  }
  error = "cannot connect to " + path + ": " + windowsErrorText(::GetLastError());
  return false;
}

bool AdminLink::sendAll(const std::string& text, std::string& reason) {
  ::ResetEvent(state_->write.hEvent);
  DWORD written = 0;
  // An overlapped write may finish at once or report ERROR_IO_PENDING, and both count as started.
  // GetOverlappedResult then waits for the end, because text must stay valid until the system is
  // done with it.
  const bool started = ::WriteFile(state_->pipe, text.data(), static_cast<DWORD>(text.size()), nullptr,
                                   &state_->write) != 0 ||
                       ::GetLastError() == ERROR_IO_PENDING;
  if (started && ::GetOverlappedResult(state_->pipe, &state_->write, &written, TRUE) && written == text.size()) {
    return true;
  }
  reason = windowsErrorText(::GetLastError());
  return false;
}

AdminLink::ReadResult AdminLink::receive(int waitMs, std::string& into) {
  State& state = *state_;
  // A read left over from a call that timed out is waited on again; starting another would reuse
  // its buffer and OVERLAPPED.
  if (!state.reading) {
    ::ResetEvent(state.read.hEvent);
    if (!::ReadFile(state.pipe, state.chunk, sizeof state.chunk, nullptr, &state.read) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return ReadResult::Closed;
    }
    state.reading = true;
  }
  // Negative waits become 0, since -1 cast to DWORD is INFINITE.
  if (::WaitForSingleObject(state.read.hEvent, static_cast<DWORD>(waitMs < 0 ? 0 : waitMs)) != WAIT_OBJECT_0) {
    return ReadResult::Nothing;
  }
  state.reading = false;
  DWORD got = 0;
  if (!::GetOverlappedResult(state.pipe, &state.read, &got, FALSE) || got == 0) return ReadResult::Closed;
  into.append(state.chunk, got);
  return ReadResult::Data;
}

int AdminLink::waitDescriptor() const { return -1; }

}  // namespace lobby_cli
