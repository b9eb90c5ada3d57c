#include "page_bridge.h"

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

QString js_literal(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\'':
            out += QLatin1String("\\'");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case 0x2028:
            out += QLatin1String("\\u2028");
            break;
        case 0x2029:
            out += QLatin1String("\\u2029");
            break;
        default:
            // NUL and the other control characters end or break a literal
            // (or show as nothing): they go as \u escapes.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString js_literal(const std::string& utf8)
{
    return js_literal(QString::fromStdString(utf8));
}

PageBridge::PageBridge(QWebEngineView* view, QObject* parent) : QObject(parent), view_(view)
{
    // Made before anyone else listens to the view: the page counts as loaded
    // for whatever the window sends when it hears of the load.
    if (view_) {
        connect(view_, &QWebEngineView::loadStarted, this, [this] { loaded_ = false; });
        connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) { loaded_ = ok; });
    }
}

void PageBridge::run(const QString& code)
{
    emit pageCall(code);
    if (view_ && attached_ && loaded_)
        view_->page()->runJavaScript(code);
}

void PageBridge::ask(const QString& code, std::function<void(const QVariant&)> done)
{
    emit pageCall(code);
    if (!view_ || !attached_)
        return;
    if (!loaded_) {
        // Answered as a call into a page without that function would be.
        QPointer<PageBridge> self(this);
        QTimer::singleShot(0, this, [self, done = std::move(done)] {
            if (self && self->attached_)
                done(QVariant());
        });
        return;
    }
    QPointer<PageBridge> self(this);
    view_->page()->runJavaScript(code, [self, done = std::move(done)](const QVariant& result) {
        if (self && self->attached_)
            done(result);
    });
}

void PageBridge::update_ui(const QString& json_text)
{
    run(QStringLiteral("updateUI('%1');").arg(js_literal(json_text)));
}

void PageBridge::show_loading_mask()
{
    run(QStringLiteral("showLoadingMask();"));
}

void PageBridge::hide_loading_mask()
{
    run(QStringLiteral("hideLoadingMask();"));
}

void PageBridge::update_all_channels()
{
    run(QStringLiteral("updateAllChannels();"));
}

void PageBridge::reset_to_channel_zero()
{
    run(QStringLiteral("if (controller.outControl && controller.outControl.resetToChannelZero) { "
                       "controller.outControl.resetToChannelZero(); }"));
}

void PageBridge::set_indicator(int value)
{
    run(QStringLiteral("fms_context.ovrc.value = %1;").arg(value));
}

void PageBridge::set_fw_version(const QString& version)
{
    run(QStringLiteral("if (typeof setFwVersion === 'function') setFwVersion('%1');").arg(js_literal(version)));
}

void PageBridge::show_notice(const QString& text, bool error)
{
    run(QStringLiteral("if (typeof showNotice === 'function') showNotice('%1'%2);")
            .arg(js_literal(text), error ? QStringLiteral(", 'error'") : QString()));
}

void PageBridge::show_safety(const QString& state_json)
{
    run(QStringLiteral("if (typeof showSafety === 'function') showSafety('%1');").arg(js_literal(state_json)));
}

void PageBridge::requeue_request(const QString& request)
{
    run(QStringLiteral("if (typeof requeueRequest === 'function') requeueRequest('%1');").arg(js_literal(request)));
}

void PageBridge::show_offline(bool on)
{
    run(QStringLiteral("if (typeof showOffline === 'function') showOffline(%1);")
            .arg(on ? QStringLiteral("true") : QStringLiteral("false")));
}

void PageBridge::show_box_problem(const QString& text)
{
    run(QStringLiteral("if (typeof showBoxProblem === 'function') showBoxProblem('%1');").arg(js_literal(text)));
}

void PageBridge::show_preset_progress()
{
    run(QStringLiteral("showPresetProgress();"));
}

void PageBridge::update_progress_bar(int percent)
{
    run(QStringLiteral("updateProgressBar(%1);").arg(percent));
}

void PageBridge::update_progress_message(const QString& message)
{
    run(QStringLiteral("updateProgressMessage('%1');").arg(js_literal(message)));
}

void PageBridge::hide_preset_progress()
{
    run(QStringLiteral("hidePresetProgress();"));
}

void PageBridge::show_eq_progress()
{
    run(QStringLiteral("showEQProgress();"));
}

void PageBridge::update_eq_progress_bar(int percent)
{
    run(QStringLiteral("updateEQProgressBar(%1);").arg(percent));
}

void PageBridge::hide_eq_progress()
{
    run(QStringLiteral("hideEQProgress();"));
}

void PageBridge::get_data(std::function<void(const QVariant&)> done)
{
    ask(QStringLiteral("getData()"), std::move(done));
}

void PageBridge::source_selection(std::function<void(const QVariant&)> done)
{
    ask(QStringLiteral("fms_context.srcSel.value"), std::move(done));
}
