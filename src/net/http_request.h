// The text of a document request to a web host: an HTTP/1.0 GET that names
// its host, so that a host serving many names (shared hosting, a CDN) finds
// the right one, and that asks the host to close when it has answered.
// Pure text functions; nothing here touches a socket or logs, and nothing
// is kept: the caller owns the text it gets.
#pragma once

#include <string>
#include <string_view>

// The host of an absolute http URL, as a Host header names it: what stands
// between "http://" (any case) and the first "/", "?" or "#", a port
// included ("lists.example.org:8080"). Empty when url does not start with
// "http://" or names no host.
std::string urlHost(std::string_view url);

// "GET " + url + " HTTP/1.0", then "Host: " + the URL's host (fallbackHost
// when the URL names none), "Connection: close" and an empty line, each
// line ended by CR LF. url is sent unchanged.
std::string documentRequest(std::string_view url, std::string_view fallbackHost);
