#include "page_flags.h"

#include <QStringList>

#include "output_channel.h"
#include "parser_html.h"

namespace {

// The items of a request other than factoryReset ones, joined again.
std::string without_factory_reset(const QString& reply)
{
    std::string rest;
    for (const QString& item : reply.split(QLatin1Char('&'))) {
        const std::string text = item.toStdString();
        if (holds_factory_reset(text))
            continue;
        rest += (rest.empty() ? "" : "&") + text;
    }
    return rest;
}

struct Rule {
    enum Test { Contains, ChannelContains, StartsWith, FactoryReset } test;
    const char* text;
    PageAction action;
};

// The page's flags, in the order they are looked for.
const Rule kRules[] = {
    {Rule::Contains, "wizard=1", PageAction::Wizard},
    {Rule::Contains, "presetManager=1", PageAction::PresetManager},
    {Rule::FactoryReset, "", PageAction::FactoryReset},
    {Rule::Contains, "firmwareUpdate=1", PageAction::FirmwareUpdate},
    {Rule::Contains, "help=1", PageAction::Help},
    {Rule::Contains, "dspReload=", PageAction::DspReload},
    {Rule::Contains, "backups=1", PageAction::Backups},
    {Rule::Contains, "applyShown=1", PageAction::ApplyShownFile},
    {Rule::Contains, "load=1", PageAction::LoadFile},
    {Rule::ChannelContains, "-loadRefCurve=1", PageAction::LoadRefCurve},
    {Rule::ChannelContains, "-loadEQ=1", PageAction::LoadEq},
    {Rule::ChannelContains, "-resetGraph=1", PageAction::ResetGraph},
    {Rule::StartsWith, "dump=", PageAction::Save},
    {Rule::StartsWith, "autoeq_apply=", PageAction::AutoEqApply},
};

// undo=1, redo=1, abStore=A|B, abSwitch=1|A|B: the page's safety buttons.
std::optional<PageAction> undo_or_ab(const QString& reply)
{
    static const struct {
        const char* text;
        PageAction action;
    } exact[] = {{"undo=1", PageAction::Undo},      {"redo=1", PageAction::Redo},
                 {"abStore=A", PageAction::StoreA}, {"abStore=B", PageAction::StoreB},
                 {"abSwitch=1", PageAction::SwitchAb}, {"abSwitch=A", PageAction::SwitchA},
                 {"abSwitch=B", PageAction::SwitchB}};
    for (const auto& e : exact)
        if (reply == QLatin1String(e.text))
            return e.action;
    for (const char* prefix : {"undo=", "redo=", "abStore=", "abSwitch="})
        if (reply.startsWith(QLatin1String(prefix)))
            return PageAction::UnknownUndoOrAb;
    return std::nullopt;
}

}  // namespace

bool is_parameter_request(const QString& reply)
{
    if (reply.isEmpty())
        return false;
    if (holds_factory_reset(reply.toStdString()))
        return false;
    for (const char* flag :
         {"wizard=1", "presetManager=1", "firmwareUpdate=1", "help=1", "backups=1", "dspReload=", "load=1",
          "applyShown=1", "-loadRefCurve=1", "-loadEQ=1", "-resetGraph=1", "undo=", "redo=", "abStore=", "abSwitch="}) {
        if (reply.contains(QLatin1String(flag)))
            return false;
    }
    return !reply.startsWith(QLatin1String("dump=")) && !reply.startsWith(QLatin1String("autoeq_apply="));
}

PageRequest classify_page_reply(const QString& reply, int outputs)
{
    PageRequest r;
    for (const Rule& rule : kRules) {
        const QLatin1String text(rule.text);
        const bool match = rule.test == Rule::Contains ? reply.contains(text)
            : rule.test == Rule::ChannelContains ? reply.contains(QLatin1String("channel-")) && reply.contains(text)
            : rule.test == Rule::StartsWith      ? reply.startsWith(text)
                                                 : holds_factory_reset(reply.toStdString());
        if (!match)
            continue;
        r.action = rule.action;
        switch (rule.action) {
        case PageAction::FactoryReset:
            r.rest = without_factory_reset(reply);
            break;
        case PageAction::LoadRefCurve:
        case PageAction::LoadEq:
        case PageAction::ResetGraph:
            r.channel = channel_index_of(reply.toStdString(), outputs);
            if (!r.channel)
                r.action = PageAction::NoChannel;
            break;
        case PageAction::Save:
            r.payload = url_decode(reply.mid(5).toStdString());
            break;
        case PageAction::AutoEqApply:
            r.payload = url_decode(reply.mid(13).toStdString());
            break;
        case PageAction::DspReload:
            r.rest = reply.toStdString();
            break;
        default:
            break;
        }
        return r;
    }
    if (const std::optional<PageAction> a = undo_or_ab(reply)) {
        r.action = *a;
        return r;
    }
    r.action = PageAction::Parameters;
    r.rest = reply.toStdString();
    return r;
}
