// How the box applies the parameter frames the host writes.
#pragma once

#include "box_state.h"
#include "wire.h"

namespace sim {

// Applies one parameter frame (every command except the read requests and
// the bulk packets).  A frame the box cannot use is logged and changes
// nothing; the result says whether it was applied.
bool apply_parameter(BoxState& s, const OutFrame& f, int reset_code);

// Microseconds of a delay written as thousandths of a display unit
// (0 ms, 1 cm, 2 inch), limited to the box's 10 ms.
uint32_t delay_code_to_us(uint8_t unit, uint32_t code);

// Starts, stops or resets the auto-EQ measurement (command 238).
void set_autoeq_run(AutoEq& a, uint8_t value);

}  // namespace sim
