#include "box_backups.h"

#include <QElapsedTimer>

#include <exception>

#include "device_session.h"
#include "mirror.h"
#include "settings.h"
#include "utils.h"

using nlohmann::ordered_json;

BoxBackups::BoxBackups(DeviceSession* session, std::filesystem::path user_data_dir)
    : session_(session), dir_(std::move(user_data_dir))
{
    if (!dir_.empty())
        return;
    try {
        dir_ = path_from_utf8(get_user_data_dir());
    } catch (const std::exception& e) {
        folder_problem_ = QStringLiteral("there is no user data folder (%1)").arg(QString::fromUtf8(e.what()));
    }
}

BackupStore BoxBackups::store() const
{
    return BackupStore(dir_, settings::backups_kept);
}

BoxBackups::Snapshot BoxBackups::snapshot() const
{
    Snapshot s;
    if (!session_ || !session_->is_connected()) {
        s.error = QStringLiteral("the box is not connected, so its settings could not be read");
        return s;
    }
    if (!session_->state_current()) {
        s.error = QStringLiteral("the box has not reported its whole configuration yet");
        return s;
    }
    // Changes already on their way come before the operation backed up.
    const std::optional<nlohmann::ordered_json> after = session_->config_document_after_queue();
    if (!after) {
        s.error = QStringLiteral("the box has not reported its whole configuration yet");
        return s;
    }
    s.document = *after;
    const std::string problem = configuration_problem(s.document);
    if (!problem.empty()) {
        s.error =
            QStringLiteral("the box's settings do not make a configuration (%1)").arg(QString::fromStdString(problem));
        return s;
    }
    s.ok = true;
    return s;
}

BoxBackups::Written BoxBackups::write(const std::string& reason) const
{
    const Snapshot s = snapshot();
    if (!s.ok) {
        Written w;
        w.error = QStringLiteral("The backup was not made: %1.").arg(s.error);
        return w;
    }
    return write(s.document, reason);
}

BoxBackups::Written BoxBackups::write(const ordered_json& document, const std::string& reason) const
{
    Written w;
    if (!folder_problem_.isEmpty()) {
        w.error = QStringLiteral("The backup was not made: %1.").arg(folder_problem_);
        return w;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const BackupWriteResult r = store().write(document, reason);
    w.write_ms = double(elapsed.nsecsElapsed()) / 1e6;
    w.ok = r.ok;
    if (r.ok)
        w.path = QString::fromStdString(utf8_from_path(r.path));
    else
        w.error = QString::fromStdString(r.error);
    return w;
}

int box_delay_unit(const ordered_json& box)
{
    if (box.is_object() && box.contains("context") && box["context"].is_object()) {
        const ordered_json& ctx = box["context"];
        const auto it = ctx.find("DelayUnit");
        if (it != ctx.end() && it->is_number_integer()) {
            const auto unit = it->get<long long>();
            if (unit >= 0 && unit <= 2)
                return int(unit);
        }
    }
    return mirror().DelayUnit;
}

DocumentDiff load_diff(const ordered_json& box, const ordered_json& document, int output_channels)
{
    CompareOptions options;
    options.output_channels = output_channels;
    options.absent_means_default = true;
    options.delay_unit = box_delay_unit(box);
    return compare_documents(box, document, options);
}
