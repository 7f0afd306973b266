/*
 * Gives a budget its metrics label; the switch has no default, so Count and values outside the
 * enum both end at "unknown".
 */
#include "lobby/lobby_counters.h"

const char* budgetName(Budget budget) {
  switch (budget) {
    case Budget::Frames: return "frames";
    case Budget::UserBytes: return "user_bytes";
    case Budget::LobbyChat: return "lobby_chat";
    case Budget::Game: return "game";
    case Budget::LobbyTotal: return "lobby_total";
    case Budget::LobbyBlock: return "lobby_block";
    case Budget::OutputTotal: return "output_total";
    case Budget::Count: break;
  }
  return "unknown";
}
