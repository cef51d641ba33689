// opl3play: the command-line player on the OPL3 driver.
#include "platform/host.h"
#include "player.h"

void program_main() { run_player(opl3play_variant); }
