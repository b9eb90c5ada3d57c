#include "document_file.h"

#include <system_error>

#include "bounded_file.h"
#include "document.h"
#include "json_dump.h"
#include "durable_file.h"
#include "mirror.h"
#include "parser_html.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path)
{
    return "\"" + utf8_from_path(path) + "\"";
}

}  // namespace

std::string document_file_text(const ordered_json& document)
{
    return with_crlf(document.dump(4, ' ', true, ordered_json::error_handler_t::replace));
}

std::string configuration_problem(const ordered_json& document)
{
    if (!document.is_object())
        return "it is not a configuration document (not a JSON object)";
    const auto ctx = document.find("context");
    if (ctx == document.end() || !ctx->is_object())
        return "it is not a configuration document (no \"context\" object)";
    const auto channels = ctx->find("channels");
    if (channels != ctx->end()) {
        if (!channels->is_array())
            return "its \"channels\" is not a list";
        if (channels->size() > 8)
            return "it holds " + std::to_string(channels->size()) + " channels; the box has at most 8";
        for (const ordered_json& ch : *channels)
            if (!ch.is_object())
                return "a channel entry is not an object";
    }
    try {
        bulk_payload(document, mirror().DelayUnit);
    } catch (const EncodeError& e) {
        return std::string("the box could not take it: ") + e.what();
    }
    return std::string();
}

std::string replace_file_atomically(const fs::path& path, const std::string& bytes)
{
    return write_file_durably(path, bytes, FileAccess::Private);
}

std::string write_document_file(const fs::path& path, const ordered_json& document)
{
    const std::string problem = configuration_problem(document);
    if (!problem.empty())
        return "not written to " + quoted(path) + ": " + problem;
    const std::optional<std::string> text = dump_within(document, 4, true, K_FILE_MAX_BYTES);
    const std::string lines = text ? with_crlf(*text) : std::string();
    if (!text || lines.size() > K_FILE_MAX_BYTES)
        return "not written to " + quoted(path) + ": the file would hold more than the " +
            std::to_string(K_FILE_MAX_BYTES) + " bytes a configuration file may have to be loaded again";
    return replace_file_atomically(path, lines);
}

DocumentRead parse_document_bytes(const std::string& bytes, const std::string& name)
{
    DocumentRead r;
    const std::string where = "\"" + name + "\" ";
    if (bytes.empty()) {
        r.error = where + "is empty";
        return r;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        r.error = where + "starts with a byte-order mark; it was not written by this program";
        return r;
    }
    try {
        r.document = parse_json_bounded(bytes, K_FILE_MAX_BYTES);
    } catch (const JsonLimitError& e) {
        r.error = where + "cannot be read: " + e.what();
        return r;
    } catch (const std::exception& e) {
        r.error = where + "is not a whole JSON document (damaged or cut short): " + e.what();
        return r;
    }
    const std::string problem = configuration_problem(r.document);
    if (!problem.empty()) {
        r.error = where + "cannot be used: " + problem;
        r.document = ordered_json();
    }
    return r;
}

DocumentRead read_document_file(const fs::path& path)
{
    const FileRead file = read_regular_file(path, K_FILE_MAX_BYTES);
    if (!file.ok()) {
        DocumentRead r;
        r.error = file.error.empty() ? "cannot read " + quoted(path) : file.error;
        return r;
    }
    return parse_document_bytes(file.bytes, utf8_from_path(path.filename()));
}
