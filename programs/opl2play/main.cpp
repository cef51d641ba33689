// opl2play: the command-line player on the library's default driver (OPL2, else the PC speaker).
#include "platform/host.h"
#include "player.h"

void program_main() { run_player(opl2play_variant); }
