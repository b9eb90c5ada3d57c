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

  /*
   * What channel n will hold once the changes still waiting in the page are sent. A
   * change waiting for n itself stays as the page shows it. A grouped frame waiting for a
   * group mate m reaches n too: n then gets m's waiting value, and the values of the same
   * band (or filter) that m's frame carries from the box's copy of m. Everything else is
   * what the box reports now. This keeps the page on what the box will have, also when
   * only some values of a band wait (the program fills the others from the box's report).
   */
  function waitingMate(app, n, suffixes) {
    var mates = app.groupMates(n);
    for (var i = 0; i < mates.length; i++) {
      for (var j = 0; j < suffixes.length; j++) {
        if (O.requests.isPending('channel-' + mates[i] + '-' + suffixes[j])) return mates[i];
      }
    }
    return -1;
  }
  function pendingNumber(m, suffix) {
    var text = O.requests.pendingValue('channel-' + m + '-' + suffix);
    return text === undefined ? null : O.num(text);
  }
  // m's value of key k, from the document being shown when it holds m, else as the page has it.
  function mateValue(app, docChannels, m, pick) {
    var fromDoc = isObject(docChannels[m]) ? pick(docChannels[m]) : undefined;
    var v = O.num(fromDoc);
    return v !== null ? v : O.num(pick(app.state.channels[m]));
  }

  function bandSuffixes(b) { return BAND_KEYS.map(function (k) { return 'band-' + b + '-' + k; }); }

  function applyBands(app, n, list, docChannels) {
    var ch = app.state.channels[n];
    var changed = false;
    for (var b = 0; b < O.BAND_COUNT && b < list.length; b++) {
      var box = isObject(list[b]) ? list[b] : {};
      var m = waitingMate(app, n, bandSuffixes(b));
      BAND_KEYS.forEach(function (k) {
        var suffix = 'band-' + b + '-' + k;
        if (O.requests.isPending('channel-' + n + '-' + suffix)) return;
        var v = null;
        if (m >= 0) {
          v = pendingNumber(m, suffix);
          if (v === null) {
            v = mateValue(app, docChannels, m, function (c) {
              return Array.isArray(c.band) && isObject(c.band[b]) ? c.band[b][k] : undefined;
            });
          }
        }
        if (v === null) v = O.num(box[k]);
        if (v === null) return;
        if (ch.band[b][k] !== v) { ch.band[b][k] = v; changed = true; }
      });
    }
    return changed;
  }
  var FILTER_KEYS = { bandlpfEnable: 'bandlpf', bandlpfFreq: 'bandlpf', bandlpfRolloff: 'bandlpf',
    bandhpfEnable: 'bandhpf', bandhpfFreq: 'bandhpf', bandhpfRolloff: 'bandhpf' };

  // The value channel n shows for key k of a channel document; null: leave it as it is.
  function channelValue(app, n, k, obj, docChannels) {
    if (O.requests.isPending('channel-' + n + '-' + k)) return null;
    var m = -1;
    if (FILTER_KEYS[k]) {
      m = waitingMate(app, n, ['Enable', 'Freq', 'Rolloff'].map(function (p) { return FILTER_KEYS[k] + p; }));
    } else if (O.GROUP_KEYS[k]) {
      m = waitingMate(app, n, [k]);
    }
    if (m >= 0) {
      var v = pendingNumber(m, k);
      if (v === null) v = mateValue(app, docChannels, m, function (c) { return c[k]; });
      if (v !== null) return v;
    }
    return k in obj ? O.num(obj[k]) : null;
  }

  /** Applies one channel object; returns true when the EQ view of that channel changed. */
  function applyChannel(app, n, obj, docChannels) {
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
      if (!(k in obj)) return;
      var v = channelValue(app, n, k, obj, docChannels);
      if (v === null || ch[k] === v) return;
      ch[k] = v;
      if (view[k]) view[k].set(v);
      if (EQ_KEYS[k]) eq = true;
    });
    if (Array.isArray(obj.band) && applyBands(app, n, obj.band, docChannels)) eq = true;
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
    app.presetItems[i - 1].title = prefix + name;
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
      // Groups first: which channels move together decides what a waiting change does.
      ctx.channels.forEach(function (obj, n) {
        if (n >= app.state.outputs || !isObject(obj) || !('group' in obj)) return;
        groups = true;
        var g = O.num(obj.group);
        if (g === null || O.requests.isPending('channel-' + n + '-group')) return;
        app.state.channels[n].group = g;
        if (app.channelControls[n].group) app.channelControls[n].group.set(g);
      });
      ctx.channels.forEach(function (obj, n) {
        if (n >= app.state.outputs || !isObject(obj)) return;
        if (applyChannel(app, n, obj, ctx.channels) && n === app.state.selected) redraw = true;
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
