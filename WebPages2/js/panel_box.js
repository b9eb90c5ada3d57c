/* Header: connection, firmware, source, master, delay unit, status and the box's buttons. */
(function (O) {
  'use strict';

  var TEST_SIGNAL_WARNING = 'The test signal plays on the outputs at a fixed level that can be loud. ' +
    'Turn the amplifier down before you start it.';

  function buildControls(app, c) {
    var s = app.state;
    c.srcSel = new O.Select({ label: 'Source', names: O.SOURCES, onChange: function (v) {
      s.srcSel = v; O.requests.set('srcSel', v);
    } });
    c.masterVol = new O.NumberControl({ label: 'Master', unit: 'dB', min: -60, max: 0, step: 0.1,
      decimals: 1, fader: { points: O.VOLUME_LAW(-60) }, onChange: function (v) {
        s.masterVol = v; O.requests.set('masterVol', O.fixed(v, 1));
      } });
    c.masterMute = new O.Toggle({ label: 'Mute', className: 'mute', title: 'Master mute',
      onChange: function (v) { s.masterMute = v; O.requests.set('masterMute', v); } });
    c.DelayUnit = new O.Select({ label: 'Delay unit', names: O.DELAY_UNITS, onChange: function (v) {
      app.changeDelayUnit(v); O.requests.set('DelayUnit', v);
    } });
    c.lockBLE = new O.Toggle({ label: 'BT lock', title: 'Bluetooth lock',
      onChange: function (v) { s.lockBLE = v; O.requests.set('lockBLE', v); } });
    c.testsignal = new O.Toggle({ label: 'Test signal', title: 'Test signal on/off',
      ask: function (v, go) {
        if (!v) { go(); return; }
        O.ask({ title: 'Start the test signal?', text: TEST_SIGNAL_WARNING, yes: 'Start test signal', danger: true }, go);
      },
      onChange: function (v) { s.testsignal = v; O.requests.set('testsignal', v); } });
    c.testsignal.set(0);
  }

  function buttons(app) {
    var f = O.requests.flag, free = { need: false };
    return O.el('div', { class: 'toolbar' }, [
      O.button('Setup wizard', function () { f('wizard=1'); }),
      O.button('Presets…', function () { f('presetManager=1'); }, '', 'Recall, store and rename the presets of the box'),
      O.button('Load file…', function () { f('load=1', null, true); }, '', 'Load a settings file into the box (without the box: show it here)', free),
      O.button('Backups…', function () { f('backups=1', null, true); }, '', 'The automatic backups of the box: see what differs, restore one', free),
      O.button('Save file…', function () { f(function () { return O.dumpRequest(app); }, 'dump', true); },
        '', 'Save the settings shown here to a file', { need: 'data' }),
      O.button('DSP reload', function () { f('dspReload=1'); }, '', 'Force the DSP to reload'),
      O.button('Firmware…', function () { f('firmwareUpdate=1', null, true); }, '', 'Check for and install firmware updates', free),
      O.button('Factory reset…', function () { f('factoryReset=1'); }, 'danger', 'Reset the box to its factory settings (asks first)'),
      O.button('Help', function () { f('help=1', null, true); }, '', 'Open the help page', free)
    ]);
  }

  /* The box reports three status codes whose meaning is not documented: they stay behind a tooltip. */
  function statusDetails(app) {
    var node = O.el('span', { class: 'status-details', tabindex: '0', text: 'Box status' }, [
      O.el('i', { class: 'info', 'aria-hidden': 'true', text: 'i' })]);
    app.statusNode = node;
    O.showStatus(app);
    return node;
  }

  O.showStatus = function (app) {
    var s = app.state;
    var code = function (v) { return v === null || v === undefined ? '–' : String(v); };
    var lock = s.bleLock === null || s.bleLock === undefined ? 'not reported'
      : Number(s.bleLock) === 1 ? 'locked' : Number(s.bleLock) === 0 ? 'unlocked' : 'code ' + s.bleLock;
    var text = 'Bluetooth: ' + lock + '\nStatus codes reported by the box (meaning not documented): state ' +
      code(s.SW_STATE) + ', mode ' + code(s.SW_MODE) + ', power ' + code(s.POWER_MODE);
    if (app.statusNode.title !== text) {
      app.statusNode.title = text;
      app.statusNode.setAttribute('aria-label', text);
    }
  };

  function tabs(app) {
    var list = O.el('nav', { class: 'tabs', role: 'tablist', 'aria-label': 'Sections' });
    app.tabs = {};
    [['outputs', 'Outputs'], ['eq', 'EQ, bass and auto-EQ']].forEach(function (t) {
      var b = O.el('button', { type: 'button', role: 'tab', class: 'tab', id: 'tab-' + t[0],
        'aria-controls': 'section-' + t[0], text: t[1], onclick: function () { app.showTab(t[0]); } });
      b.addEventListener('keydown', function (ev) {
        if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
        var other = t[0] === 'outputs' ? 'eq' : 'outputs';
        app.showTab(other);
        app.tabs[other].focus();
      });
      app.tabs[t[0]] = b;
      list.appendChild(b);
    });
    return list;
  }

  /*
   * Settings shown from a file while no box is there: the page says so in a banner, and Apply
   * sends them once the box is back (the program answers applyShown=1).
   */
  O.OFFLINE_TEXT = 'Shown from file \u2014 not on the box: connect it and load again, or use Apply when it is back';
  function offlineBanner(app) {
    app.offline = O.el('div', { class: 'offline-banner', role: 'status', hidden: 'hidden' }, [
      O.el('span', { class: 'offline-text', text: O.OFFLINE_TEXT }),
      O.button('Apply', function () { O.requests.flag('applyShown=1'); }, 'apply-shown',
        'Send the settings shown here to the box')]);
    return app.offline;
  }
  O.showOffline = function (app, on) {
    app.offline.hidden = !on;
    document.body.classList.toggle('offline-shown', !!on);
  };

  O.buildBoxPanel = function (app) {
    var c = app.controls;
    buildControls(app, c);
    app.link = O.el('span', { class: 'link off', role: 'status', text: 'No device' });
    app.fw = O.el('span', { class: 'fw', text: 'FW –' });
    app.noBox = O.el('p', { class: 'no-box-note', role: 'note',
      text: 'No box connected: the settings can be changed once the box is connected.' });
    // The model is named only while a box is there.
    var title = app.titleNode = O.el('h1', { text: 'Orvolo DSP' });
    return O.el('header', { class: 'box' }, [
      O.el('div', { class: 'row' }, [title, app.link, app.fw, statusDetails(app), tabs(app)]),
      O.el('div', { class: 'row' }, [c.srcSel.node, c.masterVol.node, c.masterMute.node,
        c.DelayUnit.node, c.lockBLE.node, c.testsignal.node]),
      buttons(app),
      O.buildSafetyBar(app),
      offlineBanner(app),
      app.noBox
    ]);
  };

  /**
   * The program found the box but may not open it: the reason and the remedy replace the
   * no-box note (plain text) until the program says it is over (an empty text).
   */
  window.showBoxProblem = function (text) {
    var app = O.app;
    if (!app) return false;
    app.boxProblem = typeof text === 'string' && text ? text : '';
    app.noBox.classList.toggle('problem', !!app.boxProblem);
    app.availabilityShown = false;
    O.showLink(app, app.state.ovrc);
    return true;
  };

  /** Shows whether the box is there; without it the controls that need it are disabled. */
  O.showLink = function (app, v) {
    var on = Number(v) === 1 ? 1 : 0;
    var changed = app.state.ovrc !== on;
    app.state.ovrc = on;
    var cls = 'link ' + (on ? 'on' : 'off');
    if (app.link.className !== cls) {
      app.link.className = cls;
      app.link.textContent = on ? 'Connected' : 'No device';
    }
    if (!changed && app.availabilityShown) return;
    app.availabilityShown = true;
    app.noBox.hidden = !!on;
    app.titleNode.textContent = on ? 'Orvolo ' + app.modelName : 'Orvolo DSP';
    document.body.classList.toggle('no-box', !on);
    if (!on) {
      var waiting = O.requests.pendingCount();
      app.noBox.textContent = (app.boxProblem ||
        'No box connected: the settings can be changed once the box is connected.') +
        (waiting ? ' ' + (waiting === 1 ? '1 change waits' : waiting + ' changes wait') + ' to be sent then.' : '');
      O.closeQuestion();
      O.requests.dropBoxRequests();
      app.inputMeters.forEach(function (m) { m.set(null); });
      app.channelControls.forEach(function (c) { c.OutMeter.set(null); });
    }
    O.updateAvailability(app);
    O.showAutoEqApply(app);
  };
})(window.Orvolo = window.Orvolo || {});
