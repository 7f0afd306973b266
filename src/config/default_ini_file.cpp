/*
 * Holds the default configuration as one string literal, put together at compile time with the
 * build's master list host, and writes it to disk when the named file is missing. The build stops
 * if that host is not defined. createDefaultIniFile() and defaultIniText() use the same literal,
 * so the file and the returned text agree byte for byte.
 */
#include "config/default_ini_file.h"

#include <cstdio>
#include <cstdlib>

#ifndef LOBBY_MASTER_LIST_HOST
#error "LOBBY_MASTER_LIST_HOST must name the master list's web host"
#endif

namespace {

// ServerAddr's host is a placeholder: the server never reads the entry and
// takes its own port from the command line.
constexpr char kDefaultText[] =
    "[General]\n"
    "Player1Name=Player1\n"
    "Player2Name=Player2\n"
    "Victories=10\n"
    "\n"
    "[NetSetup]\n"
    "RefHost=" LOBBY_MASTER_LIST_HOST "\n"
    "RefFile=http://" LOBBY_MASTER_LIST_HOST "/zor.txt\n"
    "ScrHost=" LOBBY_MASTER_LIST_HOST "\n"
    "ScrFile=http://" LOBBY_MASTER_LIST_HOST "/cgi-bin/zor.pl\n"
    "ServerUserName=PLAYER\n"
    "ServerAddr=localhost:4077\n"
    "\n"
    "[sounds]\n"
    "mouseover=data/sounds/over.wav\n"
    "mouseclick=data/sounds/click.wav\n"
    "sound_volume=100\n"
    "music_volume=80\n"
    "\n"
    "[opengl]\n"
    "shademodel=smooth\n"
    "perspective_hint=best\n"
    "\n"
    "[Keys]\n"
    "PLAYER_0_INCREASE_SPEED=351\n"
    "PLAYER_0_DECREASE_SPEED=353\n"
    "PLAYER_0_TURN_LEFT=350\n"
    "PLAYER_0_TURN_RIGHT=352\n"
    "PLAYER_0_FIRE=13\n"
    "PLAYER_1_INCREASE_SPEED=101\n"
    "PLAYER_1_DECREASE_SPEED=100\n"
    "PLAYER_1_TURN_LEFT=115\n"
    "PLAYER_1_TURN_RIGHT=102\n"
    "PLAYER_1_FIRE=113\n"
    "NEXT_CAMERA=301\n"
    "PREVIOUS_CAMERA=302\n"
    "RELOAD_LEVEL=305\n"
    "MUTE_SOUND=303\n"
    "SHOW_MENU=27\n"
    "RESET_CAMERA=306\n"
    "SHOW_SCORE=9\n"
    "CHAT_MSG=96\n"
    "\n"
    "[log]\n"
    "PrintSoundManagerInfo=0\n"
    "PrintDrawManagerInfo=1\n"
    "PrintGameManagerInfo=1\n"
    "PrintModelManagerInfo=0\n"
    "PrintPlayerManagerInfo=0\n"
    "PrintZORManagerInfo=1\n"
    "PrintNetManagerInfo=1\n"
    "PrintTextureManagerInfo=1\n"
    "PrintGuiManagerInfo=1\n"
    "PrintScriptManagerInfo=1\n"
    "PrintParticleSystemManagerInfo=1\n"
    "PrintDebugManagerInfo=1\n"
    "PrintServerManagerInfo=1\n";

}  // namespace

// The array ends in a NUL that is not part of the text, hence the 1 taken off its size.
std::string_view defaultIniText() { return {kDefaultText, sizeof(kDefaultText) - 1}; }

void createDefaultIniFile(const std::string& fileName) {
  // Being able to open the file for reading is the whole test; its content is not read, so even an
  // empty file counts as present.
  if (FILE* existing = std::fopen(fileName.c_str(), "r")) {
    std::fclose(existing);
    return;
  }
  std::fputs("Creating default ini file\n", stdout);
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (file == nullptr) {
    // The text is an argument, not the format, so a percent sign in it would print as it stands.
    // exit() flushes standard output, so the text still appears.
    std::printf("Could not create default ini file(%s):\n%s", fileName.c_str(), kDefaultText);
    std::exit(0);
  }
  std::fwrite(kDefaultText, 1, sizeof(kDefaultText) - 1, file);
  std::fclose(file);
}
