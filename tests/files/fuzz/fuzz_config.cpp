// Configuration files: any bytes are read as a file's text and, when they
// give a document, checked.  Neither step may fail other than through its
// result; every message must be valid UTF-8 and the texts of the boxes must
// build; the saved file form of the document must read back as the same
// document, numbers of the same kind included.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "config_file.h"
#include "document.h"
#include "validation_dialog.h"
#include "value_reading.h"

namespace {

using nlohmann::ordered_json;

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

bool has_non_finite_number(const ordered_json& v)
{
    if (v.is_number_float())
        return !std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& item : v)
            if (has_non_finite_number(item))
                return true;
    return false;
}

void require_utf8(const std::vector<std::string>& messages)
{
    for (const std::string& m : messages)
        require(!m.empty() && !value_reading::first_invalid_utf8(m));
}

void check_document(const ordered_json& document)
{
    const ValidationResult r = validate_json_config(document);
    require(r.valid == r.critical.empty());
    require_utf8(r.critical);
    require_utf8(r.warnings);
    require_utf8(r.notes);
    if (!r.valid)
        require(!validation_error_text(r.critical).isEmpty());
    const auto texts = validation_dialog_texts(QStringLiteral("fuzz.json"), r.warnings, r.notes);
    require(!texts.title.isEmpty() && !texts.text.isEmpty());
}

bool has_text_that_is_not_utf8(const ordered_json& v)
{
    if (v.is_string())
        return value_reading::first_invalid_utf8(v.get_ref<const std::string&>()).has_value();
    if (v.is_structured())
        for (const auto& item : v)
            if (has_text_that_is_not_utf8(item))
                return true;
    return false;
}

void check_round_trip(const ordered_json& document)
{
    const std::string text = config_file_text(document);
    // A save this large is refused: it could not be loaded again.
    if (text.size() > K_FILE_MAX_BYTES)
        return;
    const ConfigReadResult again = parse_config_bytes(text);
    require(again.ok());
    // Infinity has no JSON form: it is written as null.  A name holding half
    // a surrogate pair is written with a replacement character.
    if (!has_non_finite_number(document) && !has_text_that_is_not_utf8(document))
        require(again.document.dump() == document.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ConfigReadResult read = parse_config_bytes(bytes);
    if (!read.ok()) {
        require(!read.message.isEmpty() && !read.title().isEmpty());
        return 0;
    }
    check_document(read.document);
    check_round_trip(read.document);
    return 0;
}
