// Register access to the OPL2 and OPL3 FM chips: the two write primitives
// with their counted delays, the two probes, and the silent set-ups.
//
// Ports: 0x388 index of register array 0 (the whole OPL2) / status,
// 0x389 its data, 0x38A index of OPL3 register array 1 (0x100-0x1FF),
// 0x38B its data. The index port of an OPL2 write is opl2_driver.port; the
// array of an OPL3 write is bit 8 of its register number.
#pragma once

#include <cstdint>

constexpr uint16_t opl_array0_port = 0x388;  // index/status of array 0
constexpr uint16_t opl_array1_port = 0x38A;  // index of array 1

// Index to opl2_driver.port, 6 status reads, value to port + 1, 37 status
// reads: 2 outputs and 43 inputs per register. The OPL2 has register
// array 0 alone: reg is 0x00-0xFF.
void opl2_write(uint16_t reg, uint8_t value);
// reg is a 9-bit register number (fm_tables.h): 0x000-0x0FF array 0,
// 0x100-0x1FF array 1. Its low 8 bits to the array's index port (0x388 or
// 0x38A) and one read of it, value to the index port + 1 and one read of
// that.
void opl3_write(uint16_t reg, uint8_t value);

// Found when the status byte at 0x388 has its upper four bits clear.
bool opl2_probe();
// An OPL3, not an OPL2: after masking both timers (register 0x04 = 0x60)
// and resetting their flags (0x04 = 0x80), the status byte reads 0 in its
// upper four bits and in bits 2 and 1, which an OPL2 reads set.
bool opl3_probe();

// Waveform select on, rhythm/0xBD and 0x08 off, every channel's
// frequency and key-on cleared. Operator registers are left alone.
void opl2_silence();
// The same in array 0, then the frequency registers of array 1.
void opl3_silence();

// The registers of array 0 that opl3_clear_register_arrays zeroes, in
// write order.
constexpr unsigned opl3_clear_list_length = 129;
extern const uint8_t opl3_clear_list[opl3_clear_list_length];
// Every register of opl3_clear_list = 0 in array 0, then in array 1 (so
// 0x104 and 0x105 too: the chip leaves OPL3 mode).
void opl3_clear_register_arrays();
