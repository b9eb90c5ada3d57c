/* Auto-EQ: start and reset, progress, spectrum, result bands and their apply. */
(function (O) {
  'use strict';

  /* Spectrum: frequency and level pairs, on a log axis that spans the points given. */
  function spectrumPoints(meters) {
    var pts = [];
    for (var i = 0; i + 1 < meters.length; i += 2) {
      var f = O.num(meters[i]), l = O.num(meters[i + 1]);
      if (f !== null && l !== null && f > 0) pts.push([f, l]);
    }
    return pts;
  }

  function hzText(f) { return f >= 1000 ? f / 1000 + ' kHz' : f + ' Hz'; }

  /* Spectrum of the measurement: level in dB over a log frequency axis, both axes labelled. */
  function spectrum(canvas, meters) {
    var w = canvas.clientWidth, h = canvas.clientHeight;
    if (!w || !h) return; // not shown now: drawn when it is
    var ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(w * ratio); canvas.height = Math.round(h * ratio);
    var g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#101820'; g.fillRect(0, 0, w, h);
    g.font = '10px Aptos, sans-serif'; g.fillStyle = '#9fb3c8';
    var pts = spectrumPoints(meters);
    if (!pts.length) {
      g.textAlign = 'center';
      g.fillText(canvas.getAttribute('data-note') || '', w / 2, h / 2 + 3);
      return;
    }
    var fLo = Math.max(10, pts.reduce(function (m, p) { return Math.min(m, p[0]); }, Infinity));
    var fHi = Math.max(fLo * 10, pts.reduce(function (m, p) { return Math.max(m, p[0]); }, 0));
    var dbLo = Math.min(-60, Math.floor(pts.reduce(function (m, p) { return Math.min(m, p[1]); }, 0) / 20) * 20);
    var lo = Math.log10(fLo), hi = Math.log10(fHi), top = 6, bottom = h - 15, left = 44, right = w - 6;
    var x = function (f) { return left + (right - left) * (Math.log10(Math.max(f, fLo)) - lo) / (hi - lo); };
    var y = function (db) { return top + (bottom - top) * O.clamp(db, dbLo, 0) / dbLo; };
    g.strokeStyle = '#2c3a48'; g.lineWidth = 1; g.textAlign = 'center';
    [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000].forEach(function (f) {
      if (f < fLo || f > fHi) return;
      g.beginPath(); g.moveTo(x(f), top); g.lineTo(x(f), bottom); g.stroke();
      if (/^[12]/.test(String(f))) g.fillText(hzText(f), O.clamp(x(f), left + 14, right - 16), h - 3);
    });
    g.textAlign = 'right';
    for (var db = 0; db >= dbLo; db -= 20) {
      g.beginPath(); g.moveTo(left, y(db)); g.lineTo(right, y(db)); g.stroke();
      g.fillText(db + ' dB', left - 3, y(db) + 3);
    }
    g.strokeStyle = '#ffb347'; g.lineWidth = 1.5; g.beginPath();
    pts.forEach(function (p, i) { if (i === 0) g.moveTo(x(p[0]), y(p[1])); else g.lineTo(x(p[0]), y(p[1])); });
    g.stroke();
  }

  /** The document that applies the result bands to output n (bands 1 to 5). */
  O.autoEqDocument = function (n, bands, outputs) {
    var channels = [];
    for (var c = 0; c < outputs; c++) channels.push({});
    channels[n] = { id: n, band: bands.map(function (b) {
      return { filter: 0, q: O.num(b.q), freq: O.num(b.freq), gain: O.num(b.gain), enable: 1 };
    }) };
    return { context: { version: '0.01', channels: channels } };
  };

  function resultTable(app) {
    app.aeqRows = O.el('tbody');
    return app.aeqTable = O.el('table', { class: 'bands small', hidden: 'hidden', 'aria-label': 'Auto-EQ result' }, [O.el('thead', {}, [O.el('tr', {},
      ['Band', 'Frequency', 'Gain', 'Q'].map(function (h) { return O.el('th', { text: h, scope: 'col' }); }))]),
      app.aeqRows]);
  }

  O.showAutoEqBands = function (app) {
    var rows = app.aeqRows;
    rows.textContent = '';
    app.aeqTable.hidden = !app.state.autoEQ.bands.length;
    app.state.autoEQ.bands.forEach(function (b, i) {
      rows.appendChild(O.el('tr', {}, [O.el('td', { text: String(i + 1) }),
        O.el('td', { text: O.fixed(O.num(b.freq) || 0, 0) + ' Hz' }),
        O.el('td', { text: O.fixed(O.num(b.gain) || 0, 1) + ' dB' }),
        O.el('td', { text: O.fixed(O.num(b.q) || 0, 1) })]));
    });
    O.showAutoEqApply(app);
    O.showAutoEqProgress(app);
    O.showAutoEqSpectrum(app);
  };

  /** Apply needs a result and the box. */
  O.showAutoEqApply = function (app) {
    var none = !app.state.autoEQ.bands.length;
    app.aeqApply.disabled = none || !app.state.ovrc;
    app.aeqApply.title = !app.state.ovrc ? O.NO_BOX : none ? 'No auto-EQ result yet' :
      'Apply the result bands to the chosen output (asks first)';
  };

  /*
   * What the spectrum area says while it has no curve; it agrees with the status line and the
   * result table (which shows only when there is a result).
   */
  O.spectrumNote = function (a) {
    if (spectrumPoints(a.meters || []).length) return '';
    if (a.state === 1) return 'Measuring: the spectrum shows when the measurement is done';
    if (a.bands && a.bands.length) return 'Spectrum not read: press Read result';
    if (a.state === 2) return 'Reading the spectrum…';
    return 'No spectrum measured yet';
  };
  O.showAutoEqSpectrum = function (app) {
    var note = O.spectrumNote(app.state.autoEQ);
    app.aeqSpectrum.setAttribute('data-note', note);
    app.aeqSpectrum.setAttribute('aria-label', note || 'Measured spectrum, level in dB over frequency in Hz');
    spectrum(app.aeqSpectrum, app.state.autoEQ.meters);
  };

  /** The measurement in words. The box reports state 0 idle, 1 measuring, 2 done. */
  O.autoEqText = function (a) {
    var num = function (v) { return O.num(v) === null ? 0 : O.num(v); };
    switch (a.state) {
      case null: case undefined: return 'Not read from the box yet';
      case 0: return 'Ready: choose an output and press Start';
      case 1: return 'Measuring… ' + num(a.progress) + ' %' +
        (num(a.total) > 0 ? ' (position ' + num(a.pos) + ' of ' + num(a.total) + ')' : '');
      case 2: return a.bands.length ? 'Done: ' + a.bands.length + ' bands found' : 'Done: reading the result…';
      default: return 'Box reports state ' + a.state + ', ' + num(a.progress) + ' %';
    }
  };

  O.showAutoEqProgress = function (app) {
    var a = app.state.autoEQ;
    var pct = a.state === 2 ? 100 : O.clamp(O.num(a.progress) || 0, 0, 100);
    var text = O.autoEqText(a);
    if (app.aeqText.textContent !== text) app.aeqText.textContent = text;
    var width = pct + '%';
    if (app.aeqBar.style.width !== width) app.aeqBar.style.width = width;
    var note = O.spectrumNote(a);
    if (app.aeqSpectrum.getAttribute('data-note') !== note) O.showAutoEqSpectrum(app);
  };

  /** Asks the box for the result bands and the spectrum. */
  O.readAutoEqResult = function () {
    O.requests.command('getAutoeqParam=1');
    for (var s = 0; s <= 4; s++) O.requests.command('getAutoeqFFT=' + s);
  };

  O.buildAutoEqPanel = function (app) {
    var names = [];
    for (var n = 0; n < app.state.outputs; n++) names.push('OUT ' + (n + 1));
    app.aeqChannel = new O.Select({ label: 'Output', names: names, need: false, onChange: function () {} });
    app.aeqChannel.set(0);
    var ch = function () { return app.aeqChannel.value || 0; };
    app.aeqBar = O.el('div', { class: 'bar-fill' });
    app.aeqText = O.el('div', { class: 'note', role: 'status', text: '' });
    app.aeqSpectrum = O.el('canvas', { class: 'spectrum', role: 'img', 'aria-label': 'Measured spectrum, level in dB over frequency in Hz' });
    if (window.ResizeObserver) new ResizeObserver(function () { O.showAutoEqSpectrum(app); }).observe(app.aeqSpectrum);
    app.aeqApply = O.el('button', { type: 'button', class: 'btn', text: 'Apply result', onclick: function () {
      var n = ch(), bands = app.state.autoEQ.bands;
      O.ask({ title: 'Apply the auto-EQ result?', yes: 'Apply', danger: true,
        text: 'Its ' + bands.length + ' bands replace bands 1 to ' + bands.length + ' of ' + O.outputName(app, n) + '.' },
      function () {
        var doc = O.autoEqDocument(n, bands, app.state.outputs);
        O.requests.flag('autoeq_apply=' + O.encodeDocument(JSON.stringify(doc)));
      });
    } });
    return O.el('section', { class: 'panel autoeq' }, [
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'Auto-EQ' }), app.aeqChannel.node]),
      O.el('div', { class: 'toolbar' }, [
        O.button('Start', function () { O.requests.set('channel-' + ch() + '-autoeq', 1); }, '', 'Start a measurement on the chosen output'),
        O.button('Reset', function () { O.requests.set('channel-' + ch() + '-autoeq', 2); }, '', 'Reset the auto-EQ of the chosen output'),
        O.button('Read result', O.readAutoEqResult, '', 'Read the last result again'),
        app.aeqApply]),
      O.el('div', { class: 'bar' }, [app.aeqBar]), app.aeqText,
      app.aeqSpectrum, resultTable(app)
    ]);
  };

  O.buildPresetPanel = function (app) {
    app.presetList = O.el('ul', { class: 'presets', 'aria-label': 'Presets stored in the box' });
    app.presetItems = [];
    for (var p = 1; p <= O.PRESET_COUNT; p++) {
      var name = O.el('span', { class: 'pname', title: 'Name not read from the box yet' });
      var li = O.el('li', {}, [O.el('span', { class: 'pnum', text: p + '.' }), name]);
      app.presetItems.push(name);
      app.presetList.appendChild(li);
    }
    return O.el('section', { class: 'panel preset' }, [
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'Presets' }),
        O.button('Preset manager…', function () { O.requests.flag('presetManager=1'); }, '',
          'Recall, store and rename presets')]),
      app.presetList,
      O.el('p', { class: 'muted small', text: 'Recall, store and rename them in the preset manager.' })]);
  };
})(window.Orvolo = window.Orvolo || {});
