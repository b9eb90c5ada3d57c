#include "ab_slots.h"

#include <system_error>

#include "durable_file.h"
#include "utils.h"

namespace fs = std::filesystem;

const char* ab_slot_name(AbSlot slot)
{
    return slot == AbSlot::A ? "A" : "B";
}

AbSlots::AbSlots(fs::path user_data_dir) : folder_(std::move(user_data_dir) / "AB")
{ }

fs::path AbSlots::file_of(AbSlot slot) const
{
    return folder_ / (slot == AbSlot::A ? "slot-a.json" : "slot-b.json");
}

AbSlot AbSlots::other() const
{
    return live_ == AbSlot::A ? AbSlot::B : AbSlot::A;
}

std::string AbSlots::store(AbSlot slot, const ordered_json& box_document, const SlotInfo& info)
{
    std::error_code ec;
    if (!make_private_folders(folder_, ec))
        return std::string("Slot ") + ab_slot_name(slot) + " was not stored: the folder \"" + utf8_from_path(folder_) +
            "\" cannot be made.";
    ordered_json document = box_document;
    if (!info.model.empty() || !info.stored.empty())
        document["slot"] = ordered_json{
            {"model", info.model}, {"firmware", info.firmware}, {"stored", info.stored}, {"session", info.session}};
    const std::string error = write_document_file(file_of(slot), document);
    if (!error.empty())
        return std::string("Slot ") + ab_slot_name(slot) + " was not stored: " + error + ".";
    live_ = slot;
    return std::string();
}

bool AbSlots::has(AbSlot slot) const
{
    std::error_code ec;
    return fs::is_regular_file(file_of(slot), ec);
}

std::optional<SlotInfo> AbSlots::info(AbSlot slot) const
{
    const DocumentRead r = read(slot);
    if (!r.ok() || !r.document.contains("slot") || !r.document["slot"].is_object())
        return std::nullopt;
    const ordered_json& s = r.document["slot"];
    auto text = [&](const char* k) {
        return s.contains(k) && s[k].is_string() ? s[k].get<std::string>() : std::string();
    };
    return SlotInfo{text("model"), text("firmware"), text("stored"), text("session")};
}

DocumentRead AbSlots::read(AbSlot slot) const
{
    if (!has(slot)) {
        DocumentRead r;
        r.error = std::string("Slot ") + ab_slot_name(slot) + " is empty.";
        return r;
    }
    return read_document_file(file_of(slot));
}

AbSwitch AbSlots::prepare_switch(AbSlot slot, const ordered_json& box_document, const CompareOptions& options) const
{
    AbSwitch s;
    const DocumentRead target = read(slot);
    if (!target.ok()) {
        s.error = target.error;
        return s;
    }
    s.diff = compare_documents(box_document, target.document, options);
    if (!s.diff.ok) {
        s.error = s.diff.error;
        return s;
    }
    s.requests = difference_requests(s.diff, box_document, target.document);
    s.ok = true;
    return s;
}

bool AbSlots::edited_since(const ordered_json& box_document, const CompareOptions& options) const
{
    if (!live_)
        return false;
    const DocumentRead held = read(*live_);
    if (!held.ok())
        return true;
    const DocumentDiff diff = compare_documents(held.document, box_document, options);
    return !diff.ok || !diff.empty();
}
