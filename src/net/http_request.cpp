#include "net/http_request.h"

#include <strings.h>

namespace {

constexpr std::string_view kScheme = "http://";

}  // namespace

std::string urlHost(std::string_view url) {
  if (url.size() < kScheme.size() || ::strncasecmp(url.data(), kScheme.data(), kScheme.size()) != 0) return {};
  const std::string_view rest = url.substr(kScheme.size());
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string documentRequest(std::string_view url, std::string_view fallbackHost) {
  std::string host = urlHost(url);
  if (host.empty()) host = fallbackHost;
  std::string request = "GET ";
  request.append(url).append(" HTTP/1.0\r\nHost: ").append(host).append("\r\nConnection: close\r\n\r\n");
  return request;
}
