// The box itself: its state and what it does with each frame the host
// writes.  Not thread-safe; the simulated device guards it.
#pragma once

#include <optional>
#include <random>

#include "box_state.h"
#include "bulk_load.h"
#include "wire.h"

namespace sim {

enum class FrameKind { ignored, read_request, parameter, bulk };

struct FrameResult {
    FrameKind kind = FrameKind::ignored;
    std::optional<InFrame> reply;  // set for read requests
};

class Box {
public:
    Box(BoxState initial, int reset_code);

    // Whether anything plays into the inputs (the meters move only then).
    void set_signal(bool on) { signal_ = on; }

    FrameResult handle(const OutFrame& f);

    BoxState& state() { return state_; }
    const BoxState& state() const { return state_; }

private:
    FrameResult read_request(const OutFrame& f);

    BoxState state_;
    int reset_code_;
    bool signal_ = true;
    std::mt19937 rng_;
    BulkAssembler bulk_;
};

}  // namespace sim
