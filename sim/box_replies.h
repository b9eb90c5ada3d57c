// The box's answers to read requests (commands 170 to 180).
#pragma once

#include "box_state.h"
#include "wire.h"

namespace sim {

constexpr uint8_t K_READ_FIRST = 170;
constexpr uint8_t K_READ_LAST = 180;

// The 64-byte reply to read request cmd with its argument (channel, preset
// number or spectrum segment).  A channel or preset the box does not have
// gets a reply that carries the index and nothing else.
InFrame build_reply(const BoxState& s, uint8_t cmd, uint8_t arg);

}  // namespace sim
