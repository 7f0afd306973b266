// The sanitizer options a measured server runs with.
//
// AddressSanitizer keeps freed blocks in a quarantine, which fills up to
// its size whatever the server does (256 MiB by default), so the resident
// set of a sanitized server says little of the server itself. Tests that
// measure a server's memory run it with a smaller quarantine, and allow for
// it in their bounds (kSanitizerAllowanceKb).
#pragma once

// The quarantine of a measured server.
inline constexpr long kServerQuarantineMiB = 32;
// Measured, a sanitized server's peak lies about twice the quarantine above
// an unsanitized one's (shadow memory, redzones, and freed blocks that the
// allocator keeps mapped after they leave the quarantine); allowed three
// times over.
inline constexpr long kSanitizerAllowanceKb = 3 * kServerQuarantineMiB * 1024;

// Sets ASAN_OPTIONS for the servers this process starts: the test's own
// options, with the smaller quarantine unless they name one (an unsanitized
// server ignores them).
void limitServerQuarantine();
