// The machine a fuzz target plays on: the recording platform with an FM
// chip that answers the probes and a small MPU-401 that acknowledges its
// commands, so that each of the four drivers can be made current.
#pragma once

#include <cstdint>

enum class FuzzDriver : uint8_t { opl2, opl3, mpu401, speaker };

// Powers the library on, initialises it and makes `driver` current.
void fuzz_machine_start(FuzzDriver driver);
