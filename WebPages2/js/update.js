/*
 * updateUI: shows the keys of a pushed document and leaves everything else alone.
 * A meter document touches only meters and status values, and only where they changed.
 */
(function (O) {
  'use strict';

  var CHANNEL_NUMBERS = ['driver', 'group', 'Vol', 'Mute', 'Phase', 'Delay', 'limEnable', 'th', 'att',
    'rel', 'aeqOutEnable', 'bypassEQ', 'bandlpfEnable', 'bandlpfFreq', 'bandlpfRolloff',
    'bandhpfEnable', 'bandhpfFreq', 'bandhpfRolloff'];
  var EQ_KEYS = { bypassEQ: 1, bandlpfEnable: 1, bandlpfFreq: 1, bandlpfRolloff: 1,
    bandhpfEnable: 1, bandhpfFreq: 1, bandhpfRolloff: 1, chname: 1 };
  var GLOBAL_NUMBERS = ['srcSel', 'masterVol', 'masterMute', 'dBassEnable', 'dBassThLow', 'dBassThHi',
    'dBassBoost', 'dBassFreq', 'dBassTC', 'sBassEnable', 'sBassXovFreq', 'sBassGain', 'sBassEffect'];
  var BAND_KEYS = ['gain', 'freq', 'q', 'filter', 'enable'];
  var STATUS = ['SW_STATE', 'SW_MODE', 'POWER_MODE'];

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

  function applyInputs(app, n, list, view) {
    var ch = app.state.channels[n];
    for (var i = 0; i < O.INPUT_COUNT && i < list.length; i++) {
      var e = list[i];
      if (!isObject(e)) continue;
      if ('inputMeter' in e) {
        var m = O.num(e.inputMeter);
        if (m !== null) { app.state.inputMeters[i] = m; app.inputMeters[i].set(m); }
      }
      if ('inputGain' in e && !O.requests.isPending('channel-' + n + '-input-' + i + '-inputGain')) {
        var g = O.num(e.inputGain);
        if (g === null) continue;
        ch.input[i].inputGain = g;
        ch.input[i].insrc = g > 0 ? 1 : 0;
        view['inputGain-' + i].set(g);
        view['insrc-' + i].set(ch.input[i].insrc);
      }
    }
  }

  function applyBands(app, n, list) {
    var ch = app.state.channels[n];
    var changed = false;
    for (var b = 0; b < O.BAND_COUNT && b < list.length; b++) {
      if (!isObject(list[b])) continue;
      BAND_KEYS.forEach(function (k) {
        var v = O.num(list[b][k]);
        if (v === null || O.requests.isPending('channel-' + n + '-band-' + b + '-' + k)) return;
        if (ch.band[b][k] !== v) { ch.band[b][k] = v; changed = true; }
      });
    }
    return changed;
  }

  /** Applies one channel object; returns true when the EQ view of that channel changed. */
  function applyChannel(app, n, obj) {
    var ch = app.state.channels[n];
    var view = app.channelControls[n];
    var eq = false;
    if ('OutMeter' in obj) view.OutMeter.set(obj.OutMeter);
    if (Array.isArray(obj.input)) applyInputs(app, n, obj.input, view);
    if (typeof obj.chname === 'string' && !O.requests.isPending('channel-' + n + '-chname')) {
      eq = eq || ch.chname !== obj.chname;
      ch.chname = obj.chname;
      view.chname.set(obj.chname);
    }
    CHANNEL_NUMBERS.forEach(function (k) {
      if (!(k in obj) || O.requests.isPending('channel-' + n + '-' + k)) return;
      var v = O.num(obj[k]);
      if (v === null || ch[k] === v) return;
      ch[k] = v;
      if (view[k]) view[k].set(v);
      if (EQ_KEYS[k]) eq = true;
    });
    if (Array.isArray(obj.band) && applyBands(app, n, obj.band)) eq = true;
    if (Array.isArray(obj.refCurve)) { ch.refCurve = obj.refCurve.slice(); eq = true; }
    return eq;
  }

  function applyAutoEq(app, a) {
    var s = app.state.autoEQ;
    var progress = false, was = s.state;
    ['progress', 'state', 'pos', 'total'].forEach(function (k) {
      var v = O.num(a[k]);
      if (v !== null && s[k] !== v) { s[k] = v; progress = true; }
    });
    // A measurement has ended: its result is read at once, so it shows without a click.
    if (s.state === 2 && was !== 2) {
      s.bands = [];
      O.showAutoEqBands(app);
      O.readAutoEqResult();
    }
    if (progress) O.showAutoEqProgress(app);
    if (Array.isArray(a.bands)) { s.bands = a.bands.filter(isObject); O.showAutoEqBands(app); }
    if (Array.isArray(a.meters) && a.meters.length) { s.meters = a.meters.slice(); O.showAutoEqSpectrum(app); }
  }

  function applyStatus(app, ctx) {
    var changed = false;
    STATUS.forEach(function (k) {
      if (isObject(ctx[k]) && 'state' in ctx[k]) changed = setStatus(app, k, ctx[k].state) || changed;
    });
    if ('bleLock' in ctx) {
      changed = setStatus(app, 'bleLock', ctx.bleLock) || changed;
      var lock = O.num(ctx.bleLock);
      if ((lock === 0 || lock === 1) && !O.requests.isPending('lockBLE')) {
        app.state.lockBLE = lock;
        app.controls.lockBLE.set(lock);
      }
    }
    if (changed) O.showStatus(app);
  }
  function setStatus(app, k, v) {
    if (typeof v !== 'number' && typeof v !== 'string') v = null;
    if (app.state[k] === v) return false;
    app.state[k] = v;
    return true;
  }

  /* Preset names show as the box reports them, "3.Night": a renamed preset arrives without its number. */
  function applyPreset(app, p) {
    var i = O.num(p.index);
    if (i === null || i < 1 || i > O.PRESET_COUNT || typeof p.name !== 'string') return;
    var prefix = i + '.';
    var name = p.name.indexOf(prefix) === 0 ? p.name.slice(prefix.length) : p.name;
    app.state.presets[i] = prefix + name;
    app.presetItems[i - 1].textContent = name;
  }

  function applyGlobals(app, ctx) {
    var u = O.num(ctx.DelayUnit);
    if (u !== null && u >= 0 && u <= 2 && Math.floor(u) === u) app.setDelayUnit(u);
    GLOBAL_NUMBERS.forEach(function (k) {
      if (!(k in ctx) || O.requests.isPending(k)) return;
      var v = O.num(ctx[k]);
      if (v === null) return;
      app.state[k] = v;
      app.controls[k].set(v);
    });
    if ('ovrc' in ctx) window.fms_context.ovrc.value = ctx.ovrc;
    if (typeof ctx.deviceVersion === 'string') O.setFirmware(app, ctx.deviceVersion);
    if (isObject(ctx.presetRename)) applyPreset(app, ctx.presetRename);
    if (isObject(ctx.autoEQ)) applyAutoEq(app, ctx.autoEQ);
    applyStatus(app, ctx);
  }

  /** Shows a whole document; returns false when it is not one. */
  O.applyDocument = function (app, doc) {
    if (!isObject(doc) || !isObject(doc.context)) return false;
    var ctx = doc.context;
    applyGlobals(app, ctx);
    var redraw = false;
    if (Array.isArray(ctx.channels)) {
      var groups = false;
      ctx.channels.forEach(function (obj, n) {
        if (n >= app.state.outputs || !isObject(obj)) return;
        if ('group' in obj) groups = true;
        if (applyChannel(app, n, obj) && n === app.state.selected) redraw = true;
      });
      if (groups) app.markGroups();
    }
    if (redraw) O.showEq(app);
    // Saving waits for the settings a file must hold; once the box has reported them all.
    if (!app.settingsKnown && O.hasSettings(app.state)) {
      app.settingsKnown = true;
      O.updateAvailability(app);
    }
    return true;
  };

  O.showChannel = function (app, n) {
    var ch = app.state.channels[n], view = app.channelControls[n];
    view.chname.set(ch.chname);
    CHANNEL_NUMBERS.forEach(function (k) { if (view[k]) view[k].set(ch[k]); });
    ch.input.forEach(function (inp, i) { view['inputGain-' + i].set(inp.inputGain); view['insrc-' + i].set(inp.insrc); });
  };

  O.setFirmware = function (app, text) {
    app.state.deviceVersion = String(text);
    app.fw.textContent = 'FW ' + (app.state.deviceVersion || '–');
  };
})(window.Orvolo = window.Orvolo || {});
