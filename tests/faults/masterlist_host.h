// MasterListHost: the real master-list host (contrib/masterlist: nginx,
// fcgiwrap and the registration script) serving on 127.0.0.1, port 80, of
// the test's own network namespace, with its reference document naming
// 127.0.0.1 as the script's host. Needs the isolation of isolation.h.
//
// Its runtime folder is made at the given path, whose parent folders the
// host's unprivileged user must be able to pass through. The destructor
// stops nginx and fcgiwrap.
#pragma once

#include <filesystem>
#include <string>

class MasterListHost {
 public:
  // What a lobby server's zor.ini names for this host.
  static constexpr char kAddress[] = "127.0.0.1";
  static constexpr char kReferenceUrl[] = "http://127.0.0.1/zor.txt";
  static constexpr char kScriptUrl[] = "http://127.0.0.1/cgi-bin/zor.pl";

  explicit MasterListHost(std::filesystem::path runtime);
  ~MasterListHost();
  MasterListHost(const MasterListHost&) = delete;
  MasterListHost& operator=(const MasterListHost&) = delete;

  bool serving() const { return serving_; }
  // What the start printed, for a failure message.
  const std::string& startOutput() const { return startOutput_; }

 private:
  std::filesystem::path runtime_;
  std::string startOutput_;
  bool serving_ = false;
};
