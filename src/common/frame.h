// The lobby protocol's frame and message types.
//
// Every message, in both directions, is one frame on the TCP stream:
//
//   offset 0  16 bits little-endian  length of the whole frame, header included
//   offset 2   8 bits                message type
//   offset 3  length - 3 bytes       payload, laid out per type
//
// A frame without payload has length 3. Frames follow each other without
// padding. A reply that only reports a result carries one status byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kFrameHeaderBytes = 3;
// The length field is 16 bits wide, so no frame is longer than this.
inline constexpr size_t kMaxFrameBytes = 65535;
inline constexpr size_t kMaxPayloadBytes = kMaxFrameBytes - kFrameHeaderBytes;

enum MessageType : uint8_t {
  MsgChat = 1,
  MsgPlayerState = 3,
  MsgCreateGame = 4,
  MsgJoinGame = 5,
  MsgStartGame = 7,
  MsgLeaveGame = 8,
  MsgListGames = 9,
  MsgSetName = 10,
  MsgDisconnect = 11,
  MsgPlayerLeft = 12,
  MsgGameTime = 13,
  MsgPlayerInfo = 14,
  MsgTimeReport = 15,
  MsgSetGameParams = 16,
};

// The one payload byte of a reply that reports a result.
inline constexpr uint8_t kStatusAccepted = 1;
inline constexpr uint8_t kStatusRefused = 2;
