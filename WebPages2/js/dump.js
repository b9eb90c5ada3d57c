/* The page's whole configuration as a document, for saving to a file (dump=). */
(function (O) {
  'use strict';

  /* Keys whose values are decimal numbers: written with at least one decimal. */
  var DECIMAL = { Vol: 1, masterVol: 1, Delay: 1, gain: 1, q: 1, th: 1, inputGain: 1,
    dBassThLow: 1, dBassThHi: 1, dBassBoost: 1, dBassFreq: 1, dBassTC: 1, sBassGain: 1, sBassEffect: 1 };

  /* Values the box has not reported are left out rather than written as guesses. */
  function known(obj) {
    Object.keys(obj).forEach(function (k) { if (obj[k] === null || obj[k] === undefined) delete obj[k]; });
    return obj;
  }

  O.stringifyDocument = function (value, key) {
    if (typeof value === 'number') {
      if (!isFinite(value)) return 'null';
      return DECIMAL[key] && Number.isInteger(value) ? value.toFixed(1) : JSON.stringify(value);
    }
    if (Array.isArray(value)) {
      return '[' + value.map(function (v) { return O.stringifyDocument(v, key); }).join(',') + ']';
    }
    if (value && typeof value === 'object') {
      return '{' + Object.keys(value).map(function (k) {
        return JSON.stringify(k) + ':' + O.stringifyDocument(value[k], k);
      }).join(',') + '}';
    }
    return JSON.stringify(value === undefined ? null : value);
  };

  function channelDoc(ch, n) {
    return known({
      id: n, chname: ch.chname, driver: ch.driver, group: ch.group,
      input: ch.input.map(function (i) { return { inputGain: i.inputGain }; }),
      Vol: ch.Vol, Mute: ch.Mute, Phase: ch.Phase, Delay: ch.Delay,
      band: ch.band.map(function (b) {
        return known({ gain: b.gain, freq: b.freq, q: b.q, filter: b.filter, enable: b.enable });
      }),
      bandlpfEnable: ch.bandlpfEnable, bandlpfFreq: ch.bandlpfFreq, bandlpfRolloff: ch.bandlpfRolloff,
      bandhpfEnable: ch.bandhpfEnable, bandhpfFreq: ch.bandhpfFreq, bandhpfRolloff: ch.bandhpfRolloff,
      limEnable: ch.limEnable, th: ch.th, att: ch.att, rel: ch.rel,
      bypassEQ: ch.bypassEQ, aeqOutEnable: ch.aeqOutEnable
    });
  }

  O.configDocument = function (state) {
    var ctx = { version: '0.01', srcSel: state.srcSel, masterVol: state.masterVol,
      masterMute: state.masterMute, DelayUnit: state.DelayUnit,
      channels: state.channels.map(channelDoc) };
    ['dBassEnable', 'dBassBoost', 'dBassFreq', 'dBassThHi', 'dBassThLow', 'dBassTC',
      'sBassEnable', 'sBassXovFreq', 'sBassGain', 'sBassEffect'].forEach(function (k) { ctx[k] = state[k]; });
    return { context: known(ctx) };
  };

  O.dumpRequest = function (app) {
    return 'dump=' + O.encodeDocument(O.stringifyDocument(O.configDocument(app.state)));
  };
})(window.Orvolo = window.Orvolo || {});
