// The lobby's metrics page and health, made from a ServerStats copy: the
// lobby_* families of the text exposition format (the process_* ones are
// added by the endpoint at each scrape).
#pragma once

#include <string>

#include "lobby/server_stats.h"
#include "report/metrics_histogram.h"

// The page: counters as *_total, sizes in bytes, durations in seconds.
// Frames received are one sample per frame type seen (label type, the
// type byte in decimal). Cost O(256 + the page's length).
std::string serverMetricsPage(const ServerStats& stats, bool inet, const MetricsHistogram& passes);

// Whether the running server is healthy; in INET mode it is while its
// registration stands or is being retried. reason: why not, one line.
bool serverHealthy(const ServerStats& stats, bool inet, std::string& reason);

// The status line systemd shows: "3 users, 1 games, 4/15 connections".
std::string serverStatusLine(const ServerStats& stats);
