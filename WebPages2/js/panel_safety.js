/*
 * Undo, redo and the A/B slots: buttons in the header and the keys while the page has the focus.
 *
 * The program keeps the history and the slots; it tells the page what the next undo and redo
 * would do and which slot is live through showSafety(json). The buttons send undo=1, redo=1,
 * abStore=A, abStore=B and abSwitch=1, each answered on its own after the pending changes.
 */
(function (O) {
  'use strict';

  var state = { undo: '', redo: '', live: '', edited: false, hasA: false, hasB: false, busy: false };
  var nodes = null;

  function text(v) { return typeof v === 'string' ? v : ''; }

  function refresh(app) {
    if (!nodes) return;
    var box = !!app.state.ovrc;
    var noBox = box ? '' : O.NO_BOX;
    function show(btn, enabled, label, title) {
      if (btn.textContent !== label) btn.textContent = label;
      btn.disabled = !enabled;
      btn.title = title;
    }
    show(nodes.undo, box && !!state.undo, state.undo ? 'Undo: ' + state.undo : 'Undo',
      noBox || (state.undo ? 'Undo: ' + state.undo + ' (Ctrl+Z)' : 'Nothing to undo'));
    show(nodes.redo, box && !!state.redo, state.redo ? 'Redo: ' + state.redo : 'Redo',
      noBox || (state.redo ? 'Redo: ' + state.redo + ' (Ctrl+Shift+Z)' : 'Nothing to redo'));
    var ready = box && O.hasSettings(app.state);
    var notReady = noBox || (ready ? '' : O.NO_DATA);
    show(nodes.storeA, ready, 'Store as A', notReady || 'Keep the settings of the box in slot A');
    show(nodes.storeB, ready, 'Store as B', notReady || 'Keep the settings of the box in slot B');
    var target = state.live === 'A' ? 'B' : 'A';
    var canSwitch = ready && (target === 'A' ? state.hasA : state.hasB);
    show(nodes.ab, canSwitch, 'Switch to ' + target,
      notReady || (canSwitch ? 'Send the settings of slot ' + target + ' to the box (F6)'
        : 'Slot ' + target + ' is empty: store the settings as ' + target + ' first'));
    var live = state.live ? 'Live: ' + state.live + (state.edited ? ' (edited)' : '') : 'Live: –';
    if (nodes.live.textContent !== live) nodes.live.textContent = live;
    nodes.live.title = state.live
      ? (state.edited ? 'The box has been edited since slot ' + state.live + ' was stored or switched to'
        : 'The box holds slot ' + state.live)
      : 'No slot stored or switched to since the program started';
    nodes.live.classList.toggle('edited', !!state.edited);
  }

  function send(app, request) {
    O.requests.flag(request);
  }

  O.buildSafetyBar = function (app) {
    nodes = {
      undo: O.button('Undo', function () { send(app, 'undo=1'); }, 'undo', '', { need: false }),
      redo: O.button('Redo', function () { send(app, 'redo=1'); }, 'redo', '', { need: false }),
      storeA: O.button('Store as A', function () { send(app, 'abStore=A'); }, 'store-a', '', { need: false }),
      storeB: O.button('Store as B', function () { send(app, 'abStore=B'); }, 'store-b', '', { need: false }),
      ab: O.button('Switch to A', function () { send(app, 'abSwitch=1'); }, 'ab-switch', '', { need: false }),
      live: O.el('span', { class: 'ab-live', role: 'status', text: 'Live: –' })
    };
    var bar = O.el('div', { class: 'toolbar safety', role: 'group', 'aria-label': 'Undo and A/B' },
      [nodes.undo, nodes.redo, nodes.storeA, nodes.storeB, nodes.ab, nodes.live]);
    var base = O.updateAvailability;
    O.updateAvailability = function (a) { base(a); refresh(a); };
    refresh(app);
    return bar;
  };

  /** What the program reports: {undo, redo, live, edited, hasA, hasB, busy}. */
  window.showSafety = function (json) {
    var s;
    try {
      s = typeof json === 'string' ? JSON.parse(json) : json;
    } catch (e) {
      console.warn('showSafety: ignored a text that is not JSON: ' + e.message);
      return false;
    }
    if (!s || typeof s !== 'object') return false;
    state = { undo: text(s.undo), redo: text(s.redo), live: s.live === 'A' || s.live === 'B' ? s.live : '',
      edited: !!s.edited, hasA: !!s.hasA, hasB: !!s.hasB, busy: !!s.busy };
    if (O.app) refresh(O.app);
    return true;
  };

  /*
   * The keys reach the page while it has the focus. A text field keeps its own undo while it is
   * being edited; elsewhere the keys undo and redo the box's settings, F6 switches A/B.
   */
  function editingText(target) {
    if (!target || !target.tagName) return false;
    var tag = target.tagName.toLowerCase();
    if (tag === 'textarea' || target.isContentEditable) return true;
    return tag === 'input' && /^(text|search|number|)$/.test((target.type || '').toLowerCase()) &&
      target.dataset.edited === '1';
  }
  document.addEventListener('input', function (ev) {
    if (ev.target && ev.target.dataset) ev.target.dataset.edited = '1';
  }, true);
  document.addEventListener('change', function (ev) {
    if (ev.target && ev.target.dataset) delete ev.target.dataset.edited;
  }, true);
  document.addEventListener('keydown', function (ev) {
    var app = O.app;
    if (!app || !nodes) return;
    var ctrl = ev.ctrlKey || ev.metaKey, key = (ev.key || '').toLowerCase();
    var request = null;
    if (ctrl && !ev.altKey && key === 'z') request = ev.shiftKey ? 'redo=1' : 'undo=1';
    else if (ctrl && !ev.altKey && !ev.shiftKey && key === 'y') request = 'redo=1';
    else if (!ctrl && !ev.altKey && !ev.shiftKey && ev.key === 'F6') request = 'abSwitch=1';
    if (!request || (request !== 'abSwitch=1' && editingText(ev.target))) return;
    ev.preventDefault();
    var btn = request === 'undo=1' ? nodes.undo : request === 'redo=1' ? nodes.redo : nodes.ab;
    if (!btn.disabled) send(app, request);
  }, true);
})(window.Orvolo = window.Orvolo || {});
