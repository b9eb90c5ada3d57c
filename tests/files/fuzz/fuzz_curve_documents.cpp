// Documents read from files by the EQ import and from the reference curve
// file: any JSON text is either refused with std::invalid_argument or gives
// the documented result, never a fault or another exception.  The same text
// as the reference curve file, reset: a file that cannot be read is left as
// it was, and a rewrite never makes the file many times larger.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../protocol/fuzz/fuzz_support.h"
#include "document.h"
#include "loadEQ.h"
#include "loadRefCurve.h"

namespace {

using nlohmann::ordered_json;

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The preview of a file's channel 0 bands, and the document "Load" makes of
// the preview text for every channel.
void check_eq_import(const ordered_json& doc)
{
    ordered_json preview;
    try {
        preview = eq_preview_from_document(doc);
    } catch (const std::invalid_argument&) {
        return;
    }
    require(preview.is_array() && preview.size() <= 1);
    const std::string text = preview.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    for (int channel = 0; channel < 8; ++channel) {
        const ordered_json out = eq_document_for_channel(text, channel);
        const ordered_json& channels = out["context"]["channels"];
        require(channels.is_array() && channels.size() == 8);
        if (!preview.empty())
            require(channels[static_cast<std::size_t>(channel)]["id"] == channel);
    }
}

// The stored curves as the page gets them, and a save over the file's
// document.
void check_ref_curve_document(const ordered_json& doc, const std::string& text, unsigned selector)
{
    const RefCurvePageUpdate page = ref_curve_page_update(text);
    require(page.document.has_value() != !page.log.empty());
    if (page.document)
        require(ordered_json::accept(*page.document));
    const int channel = static_cast<int>(selector % 8);
    const ordered_json merged = merge_ref_curve_channel(doc, channel, ordered_json{20.0, 85.0}, -1.5, 1);
    require(merged["context"]["channels"].size() == K_REF_CURVE_CHANNELS);
    try {
        const ordered_json shown = display_transform(merged);
        require(shown["context"]["channels"][static_cast<std::size_t>(channel)]["refCurve"] ==
                ordered_json{20.0, 83.5});
    } catch (const std::invalid_argument&) {
        // Another channel of the file is not a curve object.
    }
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void check_reset(const std::string& text, unsigned selector)
{
    static const std::string path = (fuzz_support::private_dir() / "saved_ref_curve.json").string();
    std::filesystem::create_directories(fuzz_support::private_dir());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const bool readable = read_ref_curve_file(path).error.empty();
    reset_ref_curve_page_update(path, static_cast<int>(selector % 9));
    const std::string after = read_all(path);
    if (!readable)
        require(after == text);
    else
        require(after.size() <= 12 * text.size() + 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    check_reset(text, data[0]);
    // Read as the program reads these files: within the limits.
    ordered_json doc;
    try {
        doc = parse_json_bounded(text, K_REF_CURVE_FILE_MAX_BYTES);
    } catch (const std::exception&) {
        return 0;
    }
    check_eq_import(doc);
    check_ref_curve_document(doc, text, data[0]);
    return 0;
}
