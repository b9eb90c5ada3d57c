// Wire format of the box: command codes, frame shapes and the big-endian
// field helpers that every frame builder and the reply decoder share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Frame = std::vector<uint8_t>;

constexpr std::size_t K_OUT_FRAME_SIZE = 65;  // written with hid_write
constexpr std::size_t K_IN_FRAME_SIZE = 64;  // read with hid_read_timeout
constexpr uint8_t K_FRAME_END = 0xCD;  // 205, end marker in byte 64

// Read commands (the box answers each with one input frame of the same code).
constexpr uint8_t K_CMD_GLOBAL = 0xAA;  // 170
constexpr uint8_t K_CMD_CHANNEL = 0xAB;  // 171
constexpr uint8_t K_CMD_PEQ_A = 0xAC;  // 172
constexpr uint8_t K_CMD_PEQ_B = 0xAD;  // 173
constexpr uint8_t K_CMD_METERS = 0xAE;  // 174
constexpr uint8_t K_CMD_AUTOEQ_PARAM = 0xAF;  // 175
constexpr uint8_t K_CMD_AUTOEQ_FFT = 0xB0;  // 176
constexpr uint8_t K_CMD_PRESET_NAME = 0xB1;  // 177
constexpr uint8_t K_CMD_BASS = 0xB2;  // 178
constexpr uint8_t K_CMD_CHANNEL_NAME = 0xB3;  // 179
constexpr uint8_t K_CMD_VERSION = 0xB4;  // 180

// Write commands.
constexpr uint8_t K_CMD_FACTORY_RESET = 0xD0;  // 208
constexpr uint8_t K_CMD_BYPASS_EQ = 0xD2;  // 210
constexpr uint8_t K_CMD_LOCK_BLE = 0xD3;  // 211
constexpr uint8_t K_CMD_TEST_SIGNAL = 0xD4;  // 212
constexpr uint8_t K_CMD_DSP_RELOAD = 0xD5;  // 213
constexpr uint8_t K_CMD_BULK_LOAD = 0xD7;  // 215
constexpr uint8_t K_CMD_SET_CHNAME = 0xE5;  // 229
constexpr uint8_t K_CMD_LIMITER = 0xE6;  // 230
constexpr uint8_t K_CMD_SUPER_BASS = 0xE7;  // 231
constexpr uint8_t K_CMD_DYNAMIC_BASS = 0xE8;  // 232
constexpr uint8_t K_CMD_PRESET_RENAME = 0xE9;  // 233
constexpr uint8_t K_CMD_PRESET_SAVE = 0xEB;  // 235
constexpr uint8_t K_CMD_PRESET_LOAD = 0xEC;  // 236
constexpr uint8_t K_CMD_AEQ_OUT = 0xED;  // 237
constexpr uint8_t K_CMD_AUTOEQ = 0xEE;  // 238
constexpr uint8_t K_CMD_VOL_MUTE = 0xF0;  // 240
constexpr uint8_t K_CMD_PHASE = 0xF1;  // 241
constexpr uint8_t K_CMD_SRC_SEL = 0xF2;  // 242
constexpr uint8_t K_CMD_MASTER = 0xF3;  // 243
constexpr uint8_t K_CMD_INPUT_GAIN = 0xF4;  // 244
constexpr uint8_t K_CMD_INPUT_SRC = 0xF5;  // 245
constexpr uint8_t K_CMD_DELAY = 0xFA;  // 250
constexpr uint8_t K_CMD_PEQ_BAND = 0xFB;  // 251
constexpr uint8_t K_CMD_GROUP = 0xFC;  // 252
constexpr uint8_t K_CMD_LPF = 0xFD;  // 253
constexpr uint8_t K_CMD_HPF = 0xFE;  // 254

// Read request, long form: code twice, the argument in bytes 2..63, end marker.
Frame build_read_request(uint8_t cmd, uint8_t arg);
// Read request, short form: code twice, optional argument in bytes 2 and 3,
// everything else 0, no end marker (auto-EQ reads, firmware version request).
Frame build_short_request(uint8_t cmd);
Frame build_short_request(uint8_t cmd, uint8_t arg);
// Meter poll: bytes 0..63 all 174, end marker.
Frame build_meter_poll();
// Parameter frame skeleton: code twice, the rest 0.
Frame build_empty_frame(uint8_t cmd);
// 65 zero bytes: what unknown or failed request items turn into.
Frame build_zero_frame();

// Big-endian helpers; writers keep the low bits of the two's complement.
void put_u16_be(Frame& f, std::size_t pos, long long value);
void put_u32_be(Frame& f, std::size_t pos, long long value);
unsigned get_u16_be(const std::vector<uint8_t>& b, std::size_t pos);
unsigned long get_u32_be(const std::vector<uint8_t>& b, std::size_t pos);
