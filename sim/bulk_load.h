// The bulk configuration load: a header packet and numbered data packets
// (command 215) that together carry every setting of the box.
#pragma once

#include <optional>
#include <vector>

#include "box_state.h"
#include "wire.h"

namespace sim {

constexpr int K_BULK_PAYLOAD = 1082;
constexpr int K_BULK_CHUNK = 60;

// Collects the packets of one load.  A sequence that breaks (a data packet
// without a header, a missing or repeated chunk, a wrong size) is logged and
// dropped; the next header starts afresh.
class BulkAssembler {
public:
    // The whole payload once the last packet of a good sequence has come.
    std::optional<std::vector<uint8_t>> feed(const OutFrame& packet);
    bool in_progress() const { return active_; }

private:
    void start(const OutFrame& header);
    void drop(const std::string& why);

    bool active_ = false;
    bool orphans_reported_ = false;  // chunks without a header are logged once
    int chunks_ = 0;
    int next_ = 1;
    std::vector<uint8_t> payload_;
};

// Puts a complete payload into the live settings (all eight channels, their
// bands and names, dynamic and super bass, source and master).
void apply_bulk_payload(Settings& s, const std::vector<uint8_t>& payload);

}  // namespace sim
