/*
 * The page's copy of the box configuration. Every value the box reports starts as null
 * ("not read yet"): a page that has heard nothing from the box shows empty fields, never
 * values the box might not have.
 */
(function (O) {
  'use strict';

  function unknownBand() {
    return { gain: null, freq: null, q: null, filter: null, enable: null };
  }

  function unknownChannel(id) {
    var bands = [];
    for (var b = 0; b < O.BAND_COUNT; b++) bands.push(unknownBand());
    var inputs = [];
    for (var i = 0; i < O.INPUT_COUNT; i++) inputs.push({ inputGain: null, insrc: null });
    return {
      id: id, chname: null, driver: null, group: null,
      Vol: null, Mute: null, Phase: null, Delay: null,
      input: inputs, band: bands,
      bandlpfEnable: null, bandlpfFreq: null, bandlpfRolloff: null,
      bandhpfEnable: null, bandhpfFreq: null, bandhpfRolloff: null,
      limEnable: null, th: null, att: null, rel: null,
      aeqOutEnable: null, bypassEQ: null,
      OutMeter: null, refCurve: []
    };
  }

  O.createState = function (outputs) {
    var channels = [];
    for (var c = 0; c < outputs; c++) channels.push(unknownChannel(c));
    return {
      outputs: outputs,
      srcSel: null, masterVol: null, masterMute: null, DelayUnit: null,
      lockBLE: null, testsignal: 0,
      dBassEnable: null, dBassThLow: null, dBassThHi: null, dBassBoost: null, dBassFreq: null, dBassTC: null,
      sBassEnable: null, sBassXovFreq: null, sBassGain: null, sBassEffect: null,
      SW_STATE: null, SW_MODE: null, POWER_MODE: null, bleLock: null,
      inputMeters: [null, null, null, null],
      autoEQ: { progress: null, state: null, pos: null, total: null, bands: [], meters: [] },
      presets: {},
      deviceVersion: '',
      ovrc: 0,
      selected: 0,
      channels: channels
    };
  };

  /** True when the box has reported the settings that a saved file must hold. */
  O.hasSettings = function (state) {
    if (state.srcSel === null || state.masterVol === null || state.masterMute === null) return false;
    return state.channels.every(function (ch) {
      return ch.chname !== null && ch.driver !== null && ch.group !== null && ch.Vol !== null &&
        ch.input.every(function (i) { return i.inputGain !== null; });
    });
  };
})(window.Orvolo = window.Orvolo || {});
