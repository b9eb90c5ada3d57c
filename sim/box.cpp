#include "box.h"

#include <algorithm>

#include "box_params.h"
#include "box_replies.h"
#include "meters.h"

namespace sim {

namespace {

constexpr uint8_t K_METERS = 174;
constexpr uint8_t K_BULK = 215;
constexpr unsigned K_RNG_SEED = 20241;

bool all_zero(const OutFrame& f)
{
    return std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

Box::Box(BoxState initial, int reset_code) : state_(std::move(initial)), reset_code_(reset_code), rng_(K_RNG_SEED)
{ }

FrameResult Box::read_request(const OutFrame& f)
{
    if (f[0] == K_METERS) {
        step_meters(state_, rng_, signal_);
        step_autoeq(state_.autoeq, rng_);
    }
    // Long and short requests both carry their argument in byte 2.
    return {FrameKind::read_request, build_reply(state_, f[0], f[2])};
}

FrameResult Box::handle(const OutFrame& f)
{
    if (all_zero(f))
        return {};
    if (f[0] >= K_READ_FIRST && f[0] <= K_READ_LAST)
        return read_request(f);
    if (f[0] == K_BULK) {
        if (auto payload = bulk_.feed(f))
            apply_bulk_payload(state_.live, *payload);
        return {FrameKind::bulk, std::nullopt};
    }
    apply_parameter(state_, f, reset_code_);
    return {FrameKind::parameter, std::nullopt};
}

}  // namespace sim
