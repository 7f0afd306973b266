// Reading /proc/self for the process_* metrics.
#include "report/process_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The whole of a small /proc file; empty when it cannot be read.
std::string readSmallFile(const char* name) {
  std::ifstream file(name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Seconds since the epoch of a moment given as seconds since boot: the
// two clocks read now. (/proc/stat's btime would say it too, but a
// sandboxed service may see no more of /proc than its own process.)
double unixTimeOfBootSeconds(double sinceBoot) {
  timespec real{};
  timespec boot{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const auto seconds = [](const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
  };
  return seconds(real) - (seconds(boot) - sinceBoot);
}

uint64_t countOpenFds() {
  std::error_code error;
  uint64_t count = 0;
  for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    ++count;
  }
  // The walk's own descriptor was one of them.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

ProcessFigures readProcessFigures() {
  ProcessFigures figures;
  const std::string stat = readSmallFile("/proc/self/stat");
  // The command name in parentheses may hold blanks: fields count from
  // the last ')'. Field 3 (state) follows it.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return figures;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double pageBytes = static_cast<double>(::sysconf(_SC_PAGESIZE));
  double utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stod(field);
    if (number == 15) stime = std::stod(field);
    if (number == 22) start = std::stod(field);
    if (number == 23) vsize = std::stod(field);
    if (number == 24) {
      rss = std::stod(field);
      break;
    }
  }
  figures.cpuSeconds = (utime + stime) / ticks;
  figures.startTimeSeconds = unixTimeOfBootSeconds(start / ticks);
  figures.virtualBytes = static_cast<uint64_t>(vsize);
  figures.residentBytes = static_cast<uint64_t>(rss * pageBytes);
  figures.openFds = countOpenFds();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) figures.maxFds = limit.rlim_cur;
  figures.read = true;
  return figures;
}

void writeProcessFigures(const ProcessFigures& figures, MetricsText& page) {
  if (!figures.read) return;
  page.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  page.sample("process_cpu_seconds_total", {}, figures.cpuSeconds);
  page.gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
             static_cast<double>(figures.residentBytes));
  page.gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
             static_cast<double>(figures.virtualBytes));
  page.gauge("process_open_fds", "Number of open file descriptors.", static_cast<double>(figures.openFds));
  page.gauge("process_max_fds", "Maximum number of open file descriptors.", static_cast<double>(figures.maxFds));
  page.gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
             figures.startTimeSeconds);
}
