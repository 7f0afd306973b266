// The server's version text: logged when the network starts and sent with
// every registration on the master list. The server compares no version
// itself.
#pragma once

inline constexpr char serverVersion[] = "0.9b";
