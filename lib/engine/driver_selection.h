// Initialisation and driver selection.
#pragma once

#include <cstdint>

void engine_init();
// Each returns 0 for success, -1 for failure.
int16_t select_mpu401();
int16_t select_opl3();
int16_t release_opl3();
int16_t select_default_driver();
