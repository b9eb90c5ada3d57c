#include "config_file.h"

#include "atomic_file.h"
#include "document.h"
#include "json_dump.h"
#include "file_reading.h"
#include "json_surrogates.h"
#include "utils.h"
#include "value_reading.h"

#include <QDir>

using nlohmann::ordered_json;

namespace {

struct Parsed {
    ordered_json document;
    QString error;  // empty on success
};

bool starts_with_bom(const std::string& bytes)
{
    return bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

// nlohmann's texts start with "[json.exception.parse_error.101] ".
QString parse_error_text(const std::exception& e)
{
    QString text = QString::fromUtf8(e.what());
    if (text.startsWith('[')) {
        const int end = text.indexOf(QLatin1String("] "));
        if (end > 0)
            text = text.mid(end + 2);
    }
    return text;
}

// Within the file limits (size and depth).  Half a surrogate pair escaped
// in a string is let through as bytes that are not UTF-8, for the
// validation to report.
Parsed parse_json_text(const std::string& text)
{
    if (starts_with_bom(text))
        return {{}, QStringLiteral("Unexpected UTF-8 BOM: line 1 column 1 (char 0)")};
    try {
        return {parse_json_bounded(text, K_FILE_MAX_BYTES), {}};
    } catch (const nlohmann::json::parse_error& e) {
        const std::optional<std::string> marked = mark_lone_surrogates(text);
        if (marked) {
            try {
                Parsed parsed{parse_json_bounded(*marked, K_FILE_MAX_BYTES + marked->size() - text.size()), {}};
                restore_lone_surrogates(parsed.document);
                return parsed;
            } catch (const std::exception&) { }
        }
        return {{}, parse_error_text(e)};
    } catch (const std::exception& e) {
        return {{}, parse_error_text(e)};
    }
}

QString utf8_error(const std::string& bytes)
{
    const auto pos = value_reading::first_invalid_utf8(bytes);
    if (!pos)
        return {};
    return QStringLiteral("'utf-8' codec can't decode byte 0x%1 in position %2")
        .arg(static_cast<uint>(static_cast<unsigned char>(bytes[*pos])), 2, 16, QLatin1Char('0'))
        .arg(static_cast<qulonglong>(*pos));
}

ConfigReadResult failed(ConfigReadFailure kind, const QString& message)
{
    ConfigReadResult r;
    r.failure = kind;
    r.message = message;
    return r;
}

}  // namespace

QString ConfigReadResult::title() const
{
    switch (failure) {
    case ConfigReadFailure::CannotRead:
        return QStringLiteral("File Error");
    case ConfigReadFailure::NotUtf8:
        return QStringLiteral("File Decode Error");
    case ConfigReadFailure::NotJson:
        return QStringLiteral("JSON Decode Error");
    case ConfigReadFailure::None:
        break;
    }
    return {};
}

ConfigReadResult parse_config_bytes(const std::string& bytes)
{
    const QString bad_utf8 = utf8_error(bytes);
    if (!bad_utf8.isEmpty())
        return failed(ConfigReadFailure::NotUtf8, "Error decoding file: " + bad_utf8);
    Parsed parsed = parse_json_text(bytes);
    if (!parsed.error.isEmpty())
        return failed(ConfigReadFailure::NotJson, "Error decoding JSON data: " + parsed.error);
    ConfigReadResult r;
    r.document = std::move(parsed.document);
    return r;
}

ConfigReadResult read_config_file(const QString& path)
{
    const FileRead read = read_regular_file(path, K_FILE_MAX_BYTES);
    if (!read.ok())
        return failed(ConfigReadFailure::CannotRead, "Error loading JSON data: " + QString::fromStdString(read.error));
    return parse_config_bytes(read.bytes);
}

std::string config_file_text(const ordered_json& document)
{
    return with_crlf(document.dump(4, ' ', true, ordered_json::error_handler_t::replace));
}

std::optional<std::string> config_file_text_within(const ordered_json& document, std::size_t max_bytes)
{
    std::optional<std::string> text = dump_within(document, 4, true, max_bytes);
    if (!text)
        return std::nullopt;
    std::string lines = with_crlf(*text);
    if (lines.size() > max_bytes)
        return std::nullopt;
    return lines;
}

ConfigWriteResult write_config_file(const QString& path, const std::string& payload)
{
    ConfigWriteResult result;
    Parsed parsed = parse_json_text(payload);
    if (!parsed.error.isEmpty()) {
        result.error = parsed.error;
        return result;
    }
    // The limit is checked while the text is built: a few megabytes nested
    // deep would take hundreds of megabytes once indented.
    const std::optional<std::string> text = config_file_text_within(parsed.document, K_FILE_MAX_BYTES);
    if (!text) {
        result.error = QStringLiteral("the file would hold more than the %1 bytes a configuration file may have to "
                                      "be loaded again")
                           .arg(qulonglong(K_FILE_MAX_BYTES));
        return result;
    }
    result.error = write_file_atomically(path, *text);
    result.ok = result.error.isEmpty();
    return result;
}

QString normalise_save_path(const QString& path)
{
    QString normal = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (!has_json_suffix(normal))
        normal += QStringLiteral(".json");
    return normal;
}

bool has_json_suffix(const QString& path)
{
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}
