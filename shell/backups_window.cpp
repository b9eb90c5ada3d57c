#include "backups_window.h"

#include <QColor>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QTimer>
#include <QVBoxLayout>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

#include "box_control.h"
#include "plain_text.h"
#include "window_style.h"

namespace {

constexpr int K_FONT_PIXELS = 14;

QTreeWidget* make_tree(QWidget* parent, const QStringList& headers)
{
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderLabels(headers);
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->header()->setStretchLastSection(true);
    return tree;
}

// One side of a change: names as they stand, numbers with their unit.
QString value_text(const DocumentDiff& diff, const SettingChange& change, bool after)
{
    const nlohmann::ordered_json& v = after ? change.to : change.from;
    if (!v.is_string() && !v.is_null())
        return QString::fromStdString(after ? to_in_words(diff, change) : from_in_words(diff, change));
    const QString text = v.is_null() ? QStringLiteral("–") : QString::fromStdString(v.get<std::string>());
    return (after ? change.to_default : change.from_default) ? text + QStringLiteral(" (default)") : text;
}

}  // namespace

LoadPreviewDialog::LoadPreviewDialog(const QString& file_name, const DocumentDiff& diff, bool apply_by_default,
                                     QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Load %1").arg(file_name));
    setModal(true);
    apply_native_window_style(this, K_FONT_PIXELS);
    auto* layout = new QVBoxLayout(this);
    const std::size_t n = diff.count();
    auto* heading = new QLabel(this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    if (n == 0)
        heading->setText(
            QStringLiteral("The box already holds the settings of %1: loading it changes nothing.").arg(file_name));
    else
        heading->setText(QStringLiteral("Loading %1 changes %2 setting%3 on the box:")
                             .arg(file_name)
                             .arg(n)
                             .arg(n == 1 ? QString() : QStringLiteral("s")));
    layout->addWidget(heading);
    tree_ = make_tree(this, {QStringLiteral("Setting"), QStringLiteral("Now"), QStringLiteral("After loading")});
    for (const ChannelChanges& g : diff.groups) {
        if (g.changes.empty())
            continue;
        auto* group = new QTreeWidgetItem(tree_, {QString::fromStdString(g.title)});
        group->setFirstColumnSpanned(true);
        for (const SettingChange& c : g.changes)
            new QTreeWidgetItem(
                group, {QString::fromStdString(c.label), value_text(diff, c, false), value_text(diff, c, true)});
        group->setExpanded(true);
    }
    tree_->resizeColumnToContents(0);
    tree_->resizeColumnToContents(1);
    tree_->setVisible(n > 0);
    layout->addWidget(tree_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    apply_ = new QPushButton(QStringLiteral("Apply"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    apply_->setObjectName(QStringLiteral("apply"));
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Only the button meant to be the default takes Enter.
    apply_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    QPushButton* preferred = apply_by_default ? apply_ : cancel_;
    preferred->setDefault(true);
    row->addWidget(apply_);
    row->addWidget(cancel_);
    layout->addLayout(row);
    connect(apply_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    preferred->setFocus();
    resize(640, n ? 480 : 160);
}

namespace {

QString what_of(const BackupRow& r, bool compared)
{
    if (!r.read)
        return QStringLiteral("reading\u2026");
    if (!r.readable)
        return QStringLiteral("unreadable: %1").arg(r.error);
    if (r.differences.isEmpty())
        return compared ? QStringLiteral("same as the box") : QString();
    return r.differences.first();
}

}  // namespace

BackupsWindow::BackupsWindow(const QString& folder, std::vector<BackupRow> rows, const QString& note,
                             DetailsReader read, QWidget* parent)
    : QDialog(parent), rows_(std::move(rows)), read_(std::move(read)), compared_(note.isEmpty())
{
    setWindowTitle(QStringLiteral("Backups"));
    setAttribute(Qt::WA_DeleteOnClose);
    apply_native_window_style(this, K_FONT_PIXELS);
    auto* layout = new QVBoxLayout(this);
    auto* where = new QLabel(this);
    where->setTextFormat(Qt::PlainText);
    where->setWordWrap(true);
    where->setText(
        QStringLiteral("Backups of the box, made before every operation that overwrites many settings, in %1")
            .arg(QDir::toNativeSeparators(folder)) +
        (note.isEmpty() ? QString() : QStringLiteral("\n") + note));
    layout->addWidget(where);
    tree_ = make_tree(this, {QStringLiteral("Time"), QStringLiteral("Reason"),
                             QStringLiteral("Differences: the box now \u2192 the backup")});
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const BackupRow& r = rows_[i];
        auto* item = new QTreeWidgetItem(tree_, {r.time.isEmpty() ? r.file : r.time, r.reason, what_of(r, compared_)});
        item->setData(0, Qt::UserRole, int(i));
        item->setToolTip(0, plain_tool_tip(r.file));
    }
    tree_->resizeColumnToContents(0);
    tree_->resizeColumnToContents(1);
    if (rows_.empty())
        new QTreeWidgetItem(tree_, {QStringLiteral("No backups yet")});
    layout->addWidget(tree_, 1);
    auto* buttons = new QHBoxLayout;
    presets_ = new QPushButton(QStringLiteral("Back Up the Presets\u2026"), this);
    presets_->setObjectName(QStringLiteral("backup_presets"));
    presets_->setToolTip(QStringLiteral("Back up the six presets with their names and the live settings"));
    presets_->setAutoDefault(false);
    buttons->addWidget(presets_);
    buttons->addStretch(1);
    restore_ = new QPushButton(QStringLiteral("Restore…"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    restore_->setObjectName(QStringLiteral("restore"));
    close_->setObjectName(QStringLiteral("close"));
    restore_->setAutoDefault(false);
    close_->setAutoDefault(false);
    close_->setDefault(true);
    buttons->addWidget(restore_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    connect(restore_, &QPushButton::clicked, this, &BackupsWindow::on_restore);
    connect(presets_, &QPushButton::clicked, this, [this] {
        emit presetBackupRequested();
        accept();
    });
    // "… and N more" opens the whole list.
    connect(tree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QVariant more = item ? item->data(2, Qt::UserRole) : QVariant();
        if (more.isValid())
            show_all_differences(std::size_t(more.toInt()));
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, &BackupsWindow::update_buttons);
    ask = [this](const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::Cancel, this);
        box.setTextFormat(Qt::PlainText);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Restore"));
        box.setDefaultButton(QMessageBox::Cancel);
        return box.exec() == QMessageBox::Yes;
    };
    update_buttons();
    resize(820, 460);
    if (!read_)
        next_ = rows_.size();
    if (details_loaded())
        QTimer::singleShot(0, this, &BackupsWindow::detailsLoaded);
    else
        QTimer::singleShot(0, this, &BackupsWindow::read_next);
}

BackupsWindow::~BackupsWindow()
{
#ifdef __GLIBC__
    // The documents read for the list were freed one by one; hand the heap
    // they took back to the system.
    malloc_trim(0);
#endif
}

void BackupsWindow::read_next()
{
    if (details_loaded())
        return;
    const std::size_t i = next_++;
    BackupRow& r = rows_[i];
    const BackupDetails d = read_(i);
    r.read = true;
    r.readable = d.readable;
    r.error = d.error;
    r.differences = d.differences;
    r.presets = d.presets;
    if (QTreeWidgetItem* item = tree_->topLevelItem(int(i))) {
        const QString what = what_of(r, compared_);
        item->setText(2, what);
        item->setToolTip(2, plain_tool_tip(what));
        if (!r.presets.empty()) {
            item->setText(1, QStringLiteral("%1 + %2 preset%3")
                                 .arg(r.reason)
                                 .arg(r.presets.size())
                                 .arg(r.presets.size() == 1 ? QString() : QStringLiteral("s")));
            tree_->resizeColumnToContents(1);
        }
        const int shown = std::min<int>(r.differences.size(), K_SHOWN_DIFFERENCES);
        for (int k = 1; k < shown; ++k) {
            auto* line = new QTreeWidgetItem(item, {QString(), QString(), r.differences[k]});
            line->setToolTip(2, plain_tool_tip(r.differences[k]));  // whole when the column cuts it
        }
        if (r.differences.size() > shown) {
            auto* more = new QTreeWidgetItem(
                item, {QString(), QString(),
                       QStringLiteral("\u2026 and %1 more (double-click or Enter to see all)").arg(r.differences.size() - shown)});
            more->setData(2, Qt::UserRole, int(i));
            more->setForeground(2, QColor(0x4a, 0x90, 0xd9));
            more->setToolTip(2, QStringLiteral("Show every difference of this backup"));
        }
        if (!r.readable)
            item->setForeground(2, QColor(0xe0, 0x70, 0x70));
    }
    update_buttons();
    if (details_loaded())
        emit detailsLoaded();
    else
        QTimer::singleShot(0, this, &BackupsWindow::read_next);
}

QDialog* BackupsWindow::show_all_differences(std::size_t index)
{
    if (index >= rows_.size())
        return nullptr;
    const BackupRow& r = rows_[index];
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Differences: %1").arg(r.time.isEmpty() ? r.file : r.time));
    apply_native_window_style(dialog, K_FONT_PIXELS);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setText(QStringLiteral("%1 difference%2 between the box now and the backup %3 (%4):")
                         .arg(r.differences.size())
                         .arg(r.differences.size() == 1 ? QString() : QStringLiteral("s"))
                         .arg(r.file, r.reason));
    layout->addWidget(heading);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("all_differences"));
    list->addItems(r.differences);
    layout->addWidget(list, 1);
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    dialog->resize(std::min(width(), 760), std::min(height(), 520));
    dialog->show();
    return dialog;
}

void BackupsWindow::update_buttons()
{
    const QTreeWidgetItem* item = tree_->currentItem();
    while (item && item->parent())
        item = item->parent();
    const QVariant index = item ? item->data(0, Qt::UserRole) : QVariant();
    restore_->setEnabled(index.isValid() && rows_[std::size_t(index.toInt())].readable);
}

void BackupsWindow::on_restore()
{
    const QTreeWidgetItem* item = tree_->currentItem();
    while (item && item->parent())
        item = item->parent();
    if (!item || !item->data(0, Qt::UserRole).isValid())
        return;
    const BackupRow& r = rows_[std::size_t(item->data(0, Qt::UserRole).toInt())];
    if (!r.readable)
        return;  // never loaded
    const QString text = !r.presets.empty()
        ? BoxControl::restore_question(r.file, r.presets)
        : QStringLiteral("Load the backup of %1 (%2) into the box?\n\nThe box's present settings are backed up first.")
              .arg(r.time.isEmpty() ? r.file : r.time, r.reason);
    if (!ask(QStringLiteral("Restore Backup"), text))
        return;
    emit restoreRequested(r.path);
    accept();
}
