/* The page's copy of the box configuration, with defaults for every key it shows. */
(function (O) {
  'use strict';

  function defaultBand() {
    return { gain: 0, freq: 1000, q: 0.7, filter: 0, enable: 0 };
  }

  function defaultChannel(id) {
    var bands = [];
    for (var b = 0; b < O.BAND_COUNT; b++) bands.push(defaultBand());
    var inputs = [];
    for (var i = 0; i < O.INPUT_COUNT; i++) inputs.push({ inputGain: 0, insrc: 0 });
    return {
      id: id, chname: 'CH' + (id + 1), driver: 0, group: 0,
      Vol: 0, Mute: 0, Phase: 0, Delay: 0,
      input: inputs, band: bands,
      bandlpfEnable: 0, bandlpfFreq: 20000, bandlpfRolloff: 12,
      bandhpfEnable: 0, bandhpfFreq: 20, bandhpfRolloff: 12,
      limEnable: 0, th: 0, att: 0, rel: 0,
      aeqOutEnable: 0, bypassEQ: 0,
      OutMeter: -100, refCurve: []
    };
  }

  O.createState = function (outputs) {
    var channels = [];
    for (var c = 0; c < outputs; c++) channels.push(defaultChannel(c));
    return {
      outputs: outputs,
      srcSel: 0, masterVol: 0, masterMute: 0, DelayUnit: 0,
      lockBLE: 0, testsignal: 0,
      dBassEnable: 0, dBassThLow: -100, dBassThHi: -20, dBassBoost: 0, dBassFreq: 80, dBassTC: 0,
      sBassEnable: 0, sBassXovFreq: 6, sBassGain: 1, sBassEffect: 1,
      SW_STATE: null, SW_MODE: null, POWER_MODE: null, bleLock: null,
      inputMeters: [-100, -100, -100, -100],
      autoEQ: { progress: 0, state: 0, pos: 0, total: 0, bands: [], meters: [] },
      presets: {},
      deviceVersion: '',
      ovrc: 0,
      selected: 0,
      channels: channels
    };
  };
})(window.Orvolo = window.Orvolo || {});
