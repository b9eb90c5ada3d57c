/*
 * Builds the page and defines the functions and values that the program calls by name.
 * The page's <body> gives the number of outputs and the model name.
 */
(function (O) {
  'use strict';

  var body = document.body;
  var app = O.app = new O.App(Number(body.getAttribute('data-outputs')) || 8,
    body.getAttribute('data-model') || '');

  function build() {
    var main = O.el('main', {}, [
      O.buildChannelsPanel(app),
      O.el('div', { class: 'lower', id: 'section-eq', role: 'tabpanel', 'aria-labelledby': 'tab-eq' }, [
        O.buildEqPanel(app),
        O.el('div', { class: 'side' }, [O.buildBassPanel(app), O.buildAutoEqPanel(app), O.buildPresetPanel(app)])
      ])
    ]);
    body.appendChild(O.buildBoxPanel(app));
    body.appendChild(main);
    O.buildOverlays(app).forEach(function (n) { body.appendChild(n); });
  }

  /* Values the program assigns or reads directly. */
  function contextValue(onSet, get) {
    var current = 0;
    return Object.defineProperty({}, 'value', {
      get: get || function () { return current; },
      set: function (v) { current = v; onSet(v); },
      enumerable: true
    });
  }

  window.fms_context = {
    ovrc: contextValue(function (v) { O.showLink(app, v); }),
    srcSel: Object.defineProperty({}, 'value', { get: function () { return app.state.srcSel; }, enumerable: true })
  };

  window.getData = function () {
    return O.requests.take(function (n) { return app.groupOf(n); }, app.state.ovrc === 1);
  };

  /**
   * A reply of changes that reached the program while it was reading the box: the program
   * hands it back. The read may have shown the box's old values meanwhile, so each change is
   * made again (with its group mates, as a user's change is) and sent once the mask is down.
   * A change made since wins.
   */
  var ITEM_KEY = /^channel-(\d+)-([A-Za-z]+)(?:-(\d+)(?:-([A-Za-z]+))?)?$/;
  window.requeueRequest = function (text) {
    if (typeof text !== 'string' || !text) return;
    text.split('&').forEach(function (item) {
      var eq = item.indexOf('=');
      if (eq <= 0) return;
      var key = item.slice(0, eq), value = item.slice(eq + 1);
      if (O.requests.isPending(key)) return;
      var m = ITEM_KEY.exec(key), n = m ? Number(m[1]) : -1, v = O.num(value);
      var ch = m ? app.state.channels[n] : null;
      if (ch && m[2] === 'band' && m[4] && v !== null && ch.band[Number(m[3])]) {
        app.sendBand(n, Number(m[3]), m[4], v, value);
      } else if (ch && m[2] === 'input' && m[4] === 'inputGain' && v !== null && ch.input[Number(m[3])]) {
        ch.input[Number(m[3])].inputGain = v;
        O.requests.set(key, value);
      } else if (ch && !m[3] && m[2] in ch && m[2] !== 'input') {
        app.sendChannel(n, m[2], m[2] === 'chname' ? O.urlDecodeOnce(value) : (v === null ? value : v), value);
      } else {
        if (!m && key in app.state && v !== null) app.state[key] = v;
        O.requests.set(key, value);
      }
    });
    app.refreshAll();
  };

  window.updateUI = function (jsonText) {
    var doc;
    try {
      doc = typeof jsonText === 'string' ? JSON.parse(jsonText) : jsonText;
    } catch (e) {
      console.warn('updateUI: ignored a text that is not JSON: ' + e.message);
      return false;
    }
    try {
      if (!O.applyDocument(app, doc)) {
        console.warn('updateUI: ignored a document without a "context" object');
        return false;
      }
    } catch (e) {
      console.error('updateUI: could not show the document: ' + (e && e.stack || e));
      return false;
    }
    return true;
  };

  window.showLoadingMask = function () { O.overlays.showMask(app); };
  window.hideLoadingMask = function () { O.overlays.hideMask(app); };
  window.showLoadingMessage = function (text) { O.overlays.showMask(app, String(text)); };
  window.updateAllChannels = function () { app.refreshAll(); };
  window.controller = { outControl: { resetToChannelZero: function () { app.select(0); } } };
  window.setFwVersion = function (text) { O.setFirmware(app, text); };
  /** A short notice for a few seconds ("Saved to …"); kind 'error' for a failure. */
  window.showNotice = function (text, kind) { O.notify(app, text, kind); };

  /** The page shows settings from a file that are not on the box (true), or the box's own (false). */
  window.showOffline = function (on) { O.showOffline(app, on === true || on === 1 || on === 'true'); };

  window.showPresetProgress = function () { O.overlays.show(app.presetOverlay); };
  window.updateProgressBar = function (pct) { O.overlays.progress(app.presetOverlay, pct); };
  window.updateProgressMessage = function (text) { O.overlays.message(app.presetOverlay, text); };
  window.hidePresetProgress = function () { O.overlays.hide(app.presetOverlay); };
  window.showEQProgress = function () { O.overlays.show(app.eqOverlay); };
  window.updateEQProgressBar = function (pct) { O.overlays.progress(app.eqOverlay, pct); };
  window.hideEQProgress = function () { O.overlays.hide(app.eqOverlay); };

  build();
  app.refreshAll();
  app.select(0);
  app.showTab('outputs');
  O.showLink(app, 0);
  O.showAutoEqProgress(app);
  O.showAutoEqSpectrum(app);
  window.addEventListener('resize', function () { O.showEq(app); O.showAutoEqSpectrum(app); });
})(window.Orvolo = window.Orvolo || {});
