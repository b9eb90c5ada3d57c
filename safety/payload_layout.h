// Where each setting sits in the bulk load's packed settings (bulk_payload),
// so that two packed documents can be compared setting by setting.
#pragma once

#include <cstddef>
#include <vector>

#include "document_compare.h"

struct PayloadField {
    SettingId id;
    std::string label;
    std::size_t offset = 0;  // first byte in the payload
    std::size_t width = 0;  // bytes of its code
    ordered_json fallback;  // what the load packs when the key is absent
};

constexpr std::size_t K_BULK_PAYLOAD_BYTES = 1082;

// Every setting of the payload: the whole box first, then channel by channel
// (its own settings, inputs, filters, bands, name).
const std::vector<PayloadField>& payload_fields();
