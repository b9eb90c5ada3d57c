#include "eq_document.h"

#include <stdexcept>
#include <string>

using nlohmann::ordered_json;

namespace {

const ordered_json* member(const ordered_json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The document's channel list; an empty list when context or channels is missing.
ordered_json channel_list(const ordered_json& doc)
{
    if (!doc.is_object())
        throw std::invalid_argument("the file does not hold a JSON object");
    const ordered_json* context = member(doc, "context");
    if (!context || context->is_null())
        return ordered_json::array();
    if (!context->is_object())
        throw std::invalid_argument("context is not an object");
    const ordered_json* channels = member(*context, "channels");
    if (!channels || channels->is_null())
        return ordered_json::array();
    if (!channels->is_array())
        throw std::invalid_argument("channels is not a list");
    return *channels;
}

ordered_json preview_object(const ordered_json& channel)
{
    ordered_json object = ordered_json::object();
    const ordered_json* id = member(channel, "id");
    if (id && !id->is_null())
        object["id"] = *id;
    const ordered_json* band = member(channel, "band");
    if (!band) {
        object["band"] = ordered_json::array();
    } else if (band->is_array()) {
        object["band"] = *band;
    } else if (!band->is_null()) {
        throw std::invalid_argument("band of the channel with id 0 is not a list");
    }
    return object;
}

}  // namespace

ordered_json eq_preview_from_document(const ordered_json& doc)
{
    ordered_json preview = ordered_json::array();
    size_t index = 0;
    for (const ordered_json& channel : channel_list(doc)) {
        if (!channel.is_object()) {
            throw std::invalid_argument("channel entry " + std::to_string(index) + " is not an object");
        }
        const ordered_json* id = member(channel, "id");
        if (id && id->is_number() && *id == 0) {
            preview.push_back(preview_object(channel));
            break;
        }
        ++index;
    }
    return preview;
}

ordered_json eq_preview_object(const ordered_json& channel)
{
    return preview_object(channel);
}
