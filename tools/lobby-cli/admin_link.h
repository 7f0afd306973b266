// AdminLink: lobby-cli's byte stream to the server's admin channel, one
// file per platform: a Unix domain socket (admin_link_posix.cpp) or the
// named pipe \\.\pipe\lobby-admin-PORT (admin_link_windows.cpp).
//
// The object owns the connection and closes it when it goes.
#pragma once

#include <memory>
#include <string>

namespace lobby_cli {

class AdminLink {
 public:
  AdminLink();
  ~AdminLink();
  AdminLink(const AdminLink&) = delete;
  AdminLink& operator=(const AdminLink&) = delete;

  // Connects to the channel at path; false with a one-line error
  // ("cannot connect to PATH: reason").
  bool open(const std::string& path, std::string& error);
  // Sends every byte of text; false with the reason when the link is gone.
  bool sendAll(const std::string& text, std::string& reason);

  enum class ReadResult { Data, Nothing, Closed };
  // Waits up to waitMs for bytes and appends what is there to into.
  ReadResult receive(int waitMs, std::string& into);
  // What a line input may wait on beside standard input: the socket on
  // POSIX; -1 on Windows, where the input serves the link every slice.
  int waitDescriptor() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lobby_cli
