/* Dynamic bass and super bass. */
(function (O) {
  'use strict';

  function number(app, key, label, unit, min, max, step, decimals) {
    return new O.NumberControl({ label: label, unit: unit, min: min, max: max, step: step,
      decimals: decimals, onChange: function (v) {
        app.state[key] = v;
        O.requests.set(key, decimals ? O.fixed(v, decimals) : v);
      } });
  }
  function toggle(app, key, title) {
    return new O.Toggle({ label: 'Off', onLabel: 'On', unknown: '–', title: title, onChange: function (v) {
      app.state[key] = v; O.requests.set(key, v);
    } });
  }

  O.buildBassPanel = function (app) {
    var c = app.controls;
    c.dBassEnable = toggle(app, 'dBassEnable', 'Dynamic bass on/off');
    c.dBassBoost = number(app, 'dBassBoost', 'Boost', 'dB', 0, 12, 0.1, 1);
    c.dBassFreq = number(app, 'dBassFreq', 'Frequency', 'Hz', 20, 500, 1, 0);
    c.dBassThHi = number(app, 'dBassThHi', 'Upper threshold', 'dB', -100, 0, 0.1, 1);
    c.dBassThLow = number(app, 'dBassThLow', 'Lower threshold', 'dB', -100, 0, 0.1, 1);
    c.dBassTC = number(app, 'dBassTC', 'Time constant', 'ms', 0, 1000, 0.1, 1);
    c.sBassEnable = toggle(app, 'sBassEnable', 'Super bass on/off');
    c.sBassXovFreq = new O.Select({ label: 'Crossover', names: O.SUPERBASS_FREQS.map(function (f) { return f + ' Hz'; }),
      onChange: function (v) { app.state.sBassXovFreq = v; O.requests.set('sBassXovFreq', v); } });
    c.sBassGain = number(app, 'sBassGain', 'Gain', '×', 0.1, 3, 0.1, 1);
    c.sBassEffect = number(app, 'sBassEffect', 'Effect', '×', 0.1, 3, 0.1, 1);
    return O.el('section', { class: 'panel bass' }, [
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'Dynamic bass' }), c.dBassEnable.node]),
      c.dBassBoost.node, c.dBassFreq.node, c.dBassThHi.node, c.dBassThLow.node, c.dBassTC.node,
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'Super bass' }), c.sBassEnable.node]),
      c.sBassXovFreq.node, c.sBassGain.node, c.sBassEffect.node
    ]);
  };
})(window.Orvolo = window.Orvolo || {});
