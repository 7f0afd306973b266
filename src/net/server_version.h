// The server's version text: logged when the network starts and sent with
// every registration on the master list. The server compares no version
// itself. A constant of the program; nobody owns or changes it.
#pragma once

inline constexpr char serverVersion[] = "0.9b";
