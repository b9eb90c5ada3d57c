// What one reply of the page's getData() asks for.  The rules are tried in
// order and the first that matches decides (a reply holding "wizard=1" and
// "load=1" opens the wizard only); a reply no rule matches holds plain
// changes for the box.
#pragma once

#include <QString>

#include <optional>
#include <string>

enum class PageAction {
    Wizard,
    PresetManager,
    FactoryReset,  // `rest`: the reply's other items, sent as usual
    FirmwareUpdate,
    Help,
    DspReload,
    Backups,
    LoadFile,
    LoadRefCurve,  // `channel`
    LoadEq,  // `channel`
    ResetGraph,  // `channel`
    Save,  // `payload`: the decoded document text
    AutoEqApply,  // `payload`: the decoded document text
    ApplyShownFile,
    Undo,
    Redo,
    StoreA,
    StoreB,
    SwitchAb,  // to the other slot
    SwitchA,
    SwitchB,
    UnknownUndoOrAb,  // an undo or A/B request this program does not know
    Parameters,  // plain changes (the empty reply is a meter poll)
    NoChannel,  // a channel window for a channel the box does not have
};

struct PageRequest {
    PageAction action = PageAction::Parameters;
    std::optional<int> channel;
    std::string payload;
    std::string rest;
};

// `outputs`: how many output channels the box has (channel windows for
// others are refused).
PageRequest classify_page_reply(const QString& reply, int outputs);

// True for a reply of plain changes (no window, file or action flag): what
// the page queued from its controls.
bool is_parameter_request(const QString& reply);
