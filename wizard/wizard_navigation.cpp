// Moving between the wizard's pages, the button row, and the summary text.
#include "audio_setup_wizard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>

namespace {

constexpr int K_SUMMARY_PAGE = 4;

}  // namespace

QPushButton* AudioSetupWizard::add_nav_button(const QString& text, void (AudioSetupWizard::*action)())
{
    auto* button = new QPushButton(text, nav_layout->parentWidget());
    button->setMinimumSize(150, 48);
    QFont f = button->font();
    f.setBold(true);
    button->setFont(f);
    connect(button, &QPushButton::clicked, this, action);
    nav_layout->addWidget(button);
    button->show();  // now, not later from the layout, so it can take the focus at once
    nav_buttons.push_back(button);
    return button;
}

void AudioSetupWizard::clear_nav_buttons()
{
    // The clicked button may be among them, so it goes away only once its
    // click has been handled.
    for (QPushButton* button : nav_buttons) {
        nav_layout->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    nav_buttons.clear();
}

void AudioSetupWizard::update_navigation_buttons()
{
    clear_nav_buttons();
    const int page = stack->currentIndex();
    if (page > 0)
        add_nav_button("Previous", &AudioSetupWizard::previous_step);
    // The focus starts on the way forward, never on a button that changes
    // the box ("Factory Reset", "Apply All Settings").
    QPushButton* first_focus = nullptr;
    if (page == 0) {
        first_focus = add_nav_button("Next", &AudioSetupWizard::next_step);
    } else if (page == 1) {
        first_focus = add_nav_button("Next", &AudioSetupWizard::continue_to_full_wizard);
    } else if (page < K_SUMMARY_PAGE) {
        first_focus = add_nav_button("Next", &AudioSetupWizard::next_step);
    } else {
        first_focus = add_nav_button("Save Preset File", &AudioSetupWizard::generate_json);
        add_nav_button("Apply All Settings", &AudioSetupWizard::apply_all_settings);
    }
    first_focus->setFocus(Qt::OtherFocusReason);
    show_page_from_top();
}

// Only the page shown counts for the scrolling range (hidden pages ask for
// no room), and every page opens at its top.
void AudioSetupWizard::show_page_from_top()
{
    stack->updateGeometry();
    scroll_area->verticalScrollBar()->setValue(0);
}

void AudioSetupWizard::next_step()
{
    const int page = stack->currentIndex();
    if (page >= current_page_limit - 1)
        return;
    stack->setCurrentIndex(page + 1);
    if (page + 1 == K_SUMMARY_PAGE)
        update_summary();
    update_navigation_buttons();
}

void AudioSetupWizard::previous_step()
{
    const int page = stack->currentIndex();
    if (page <= 0)
        return;
    stack->setCurrentIndex(page - 1);
    update_navigation_buttons();
}

void AudioSetupWizard::continue_to_full_wizard()
{
    for (QWidget* page : additional_pages) {
        if (stack->indexOf(page) >= 0)
            stack->removeWidget(page);
        stack->addWidget(page);
    }
    current_page_limit = 5;
    stack->setCurrentWidget(additional_pages.front());
    update_navigation_buttons();
}

void AudioSetupWizard::update_summary()
{
    generate_configuration();
    QStringList lines;
    lines << "=== Audio Setup Configuration Summary ==="
          << ""
          << "Channel Configuration:";
    for (size_t i = 0; i < selection_vars.size(); ++i) {
        const QString driver = selection_vars[i].first->currentText();
        QString line = QString("  Channel %1: %2").arg(i + 1).arg(driver);
        if (driver != QString::fromStdString(driver_types[K_DRV_NONE]))
            line += " - " + selection_vars[i].second->currentText();
        lines << line;
    }
    lines << "";
    if (crossover_details.empty()) {
        lines << "Applied Filters: None";
    } else {
        lines << "Applied Filters:";
        for (const auto& detail : crossover_details)
            lines << QString("  ") + QChar(0x2022) + " " + QString::fromStdString(detail);
    }
    lines << ""
          << "Configuration is ready to be saved or applied.";
    summary_text->setPlainText(lines.join('\n'));
}
