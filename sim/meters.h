// Live values of the box that change by themselves: level meters and the
// progress of an auto-EQ measurement.  Both move one step per meter poll.
#pragma once

#include <random>

#include "box_state.h"

namespace sim {

// With a signal at the inputs the meters wander smoothly; without one the
// inputs read -100 dB.  Muted outputs read -100 dB, a running test signal
// holds every output near -20 dB.
void step_meters(BoxState& s, std::mt19937& rng, bool signal);

// A running measurement advances 2 % per step; at 100 % it is done and its
// five bands and spectrum are new.
void step_autoeq(AutoEq& a, std::mt19937& rng);

}  // namespace sim
