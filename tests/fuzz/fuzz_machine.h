// The machine a fuzz target plays on: the recording platform with an FM
// chip that answers the probes and a small MPU-401 that acknowledges its
// commands, so that each of the four drivers can be made current.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FuzzDriver : uint8_t { opl2, opl3, mpu401, speaker };

// Powers the library on, initialises it and makes `driver` current.
void fuzz_machine_start(FuzzDriver driver);

// The same with the driver named by the input's first byte, which it takes
// off the input; false (nothing started) for an empty input.
bool fuzz_machine_start_from(const uint8_t*& data, size_t& size);
