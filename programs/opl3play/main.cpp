// opl3play: the command-line player on the OPL3 driver.
#include "platform/program.h"
#include "player.h"

void program_main() { run_player(opl3play_variant); }
