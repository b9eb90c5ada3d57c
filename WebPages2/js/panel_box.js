/* Header: connection, firmware, source, master, delay unit, status and the box's buttons. */
(function (O) {
  'use strict';

  function statusItem(label) {
    var value = O.el('span', { class: 'status-value', text: '–' });
    return { node: O.el('span', { class: 'status' }, [O.el('span', { text: label + ' ' }), value]),
      value: value };
  }

  function buildControls(app, c) {
    var s = app.state;
    c.srcSel = new O.Select({ label: 'Source', names: O.SOURCES, onChange: function (v) {
      s.srcSel = v; O.requests.set('srcSel', v);
    } });
    c.masterVol = new O.NumberControl({ label: 'Master', unit: 'dB', min: -60, max: 0, step: 0.1,
      decimals: 1, slider: true, onChange: function (v) {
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
      onChange: function (v) { s.testsignal = v; O.requests.set('testsignal', v); } });
  }

  function buttons(app) {
    var f = O.requests.flag;
    return O.el('div', { class: 'toolbar' }, [
      O.button('Setup wizard', function () { f('wizard=1'); }),
      O.button('Presets…', function () { f('presetManager=1'); }),
      O.button('Load file…', function () { f('load=1'); }),
      O.button('Save file…', function () { f(function () { return O.dumpRequest(app); }, 'dump'); }),
      O.button('DSP reload', function () { f('dspReload=1'); }, '', 'Force the DSP to reload'),
      O.button('Firmware…', function () { f('firmwareUpdate=1'); }),
      O.button('Factory reset…', function () { f('factoryReset=1'); }, 'danger'),
      O.button('Help', function () { f('help=1'); })
    ]);
  }

  O.buildBoxPanel = function (app) {
    var c = app.controls;
    buildControls(app, c);
    var status = app.status = {
      SW_STATE: statusItem('State'), SW_MODE: statusItem('Mode'),
      POWER_MODE: statusItem('Power'), bleLock: statusItem('BT lock')
    };
    app.link = O.el('span', { class: 'link off', role: 'status', text: 'No device' });
    app.fw = O.el('span', { class: 'fw', text: 'FW –' });
    var title = O.el('h1', { text: 'Orvolo ' + app.modelName });
    return O.el('header', { class: 'box' }, [
      O.el('div', { class: 'row' }, [title, app.link, app.fw,
        O.el('div', { class: 'statusbar' }, [status.SW_STATE.node, status.SW_MODE.node,
          status.POWER_MODE.node, status.bleLock.node])]),
      O.el('div', { class: 'row' }, [c.srcSel.node, c.masterVol.node, c.masterMute.node,
        c.DelayUnit.node, c.lockBLE.node, c.testsignal.node]),
      buttons(app)
    ]);
  };

  O.showLink = function (app, v) {
    var on = Number(v) === 1;
    var cls = 'link ' + (on ? 'on' : 'off');
    if (app.link.className === cls) return;
    app.link.className = cls;
    app.link.textContent = on ? 'Connected' : 'No device';
  };
})(window.Orvolo = window.Orvolo || {});
