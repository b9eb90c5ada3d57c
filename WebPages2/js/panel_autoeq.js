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

  function spectrum(canvas, meters) {
    var w = canvas.clientWidth || 300, h = canvas.clientHeight || 100;
    var ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(w * ratio); canvas.height = Math.round(h * ratio);
    var g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#101820'; g.fillRect(0, 0, w, h);
    var pts = spectrumPoints(meters);
    var fMax = pts.reduce(function (m, p) { return Math.max(m, p[0]); }, 600);
    var lo = 0, hi = Math.log10(fMax), top = 4, bottom = h - 14, left = 30;
    var x = function (f) { return left + (w - left - 4) * (Math.log10(Math.max(f, 1)) - lo) / (hi - lo); };
    var y = function (db) { return top + (bottom - top) * O.clamp(-db, 0, 100) / 100; };
    g.strokeStyle = '#2c3a48'; g.fillStyle = '#9fb3c8'; g.font = '10px Aptos, sans-serif'; g.lineWidth = 1;
    g.textAlign = 'center';
    [1, 10, 100, 1000, 10000].filter(function (f) { return f <= fMax; }).forEach(function (f) {
      g.beginPath(); g.moveTo(x(f), top); g.lineTo(x(f), bottom); g.stroke();
      g.fillText(f >= 1000 ? f / 1000 + 'k' : String(f), x(f), h - 3);
    });
    g.textAlign = 'right';
    [0, -50, -100].forEach(function (db) {
      g.beginPath(); g.moveTo(left, y(db)); g.lineTo(w, y(db)); g.stroke();
      g.fillText(String(db), left - 3, y(db) + 3);
    });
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
    return O.el('table', { class: 'bands small' }, [O.el('thead', {}, [O.el('tr', {},
      ['Band', 'Frequency', 'Gain', 'Q'].map(function (h) { return O.el('th', { text: h, scope: 'col' }); }))]),
      app.aeqRows]);
  }

  O.showAutoEqBands = function (app) {
    var rows = app.aeqRows;
    rows.textContent = '';
    app.state.autoEQ.bands.forEach(function (b, i) {
      rows.appendChild(O.el('tr', {}, [O.el('td', { text: String(i + 1) }),
        O.el('td', { text: O.fixed(O.num(b.freq) || 0, 0) + ' Hz' }),
        O.el('td', { text: O.fixed(O.num(b.gain) || 0, 1) + ' dB' }),
        O.el('td', { text: O.fixed(O.num(b.q) || 0, 1) })]));
    });
    app.aeqApply.disabled = !app.state.autoEQ.bands.length;
  };

  O.showAutoEqSpectrum = function (app) { spectrum(app.aeqSpectrum, app.state.autoEQ.meters); };

  O.showAutoEqProgress = function (app) {
    var a = app.state.autoEQ;
    var pct = O.clamp(O.num(a.progress) || 0, 0, 100);
    var text = 'Progress ' + a.progress + ' %, state ' + a.state + ', position ' + a.pos + ' / ' + a.total;
    if (app.aeqText.textContent !== text) app.aeqText.textContent = text;
    var width = pct + '%';
    if (app.aeqBar.style.width !== width) app.aeqBar.style.width = width;
  };

  O.buildAutoEqPanel = function (app) {
    var names = [];
    for (var n = 0; n < app.state.outputs; n++) names.push('OUT ' + (n + 1));
    app.aeqChannel = new O.Select({ label: 'Output', names: names, onChange: function () {} });
    var ch = function () { return app.aeqChannel.value; };
    app.aeqBar = O.el('div', { class: 'bar-fill' });
    app.aeqText = O.el('div', { class: 'note', text: 'Idle' });
    app.aeqSpectrum = O.el('canvas', { class: 'spectrum', role: 'img', 'aria-label': 'Measured spectrum' });
    app.aeqApply = O.button('Apply result', function () {
      var doc = O.autoEqDocument(ch(), app.state.autoEQ.bands, app.state.outputs);
      O.requests.flag('autoeq_apply=' + O.encodeDocument(JSON.stringify(doc)));
    });
    app.aeqApply.disabled = true;
    return O.el('section', { class: 'panel autoeq' }, [
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'Auto-EQ' }), app.aeqChannel.node]),
      O.el('div', { class: 'toolbar' }, [
        O.button('Start', function () { O.requests.set('channel-' + ch() + '-autoeq', 1); }),
        O.button('Reset', function () { O.requests.set('channel-' + ch() + '-autoeq', 2); }),
        O.button('Read result', function () {
          O.requests.command('getAutoeqParam=1');
          for (var s = 0; s <= 4; s++) O.requests.command('getAutoeqFFT=' + s);
        }),
        app.aeqApply]),
      O.el('div', { class: 'bar' }, [app.aeqBar]), app.aeqText,
      app.aeqSpectrum, resultTable(app)
    ]);
  };

  O.buildPresetPanel = function (app) {
    app.presetList = O.el('ul', { class: 'presets' });
    app.presetItems = [];
    for (var p = 1; p <= O.PRESET_COUNT; p++) {
      var li = O.el('li', { text: 'Preset ' + p });
      app.presetItems.push(li);
      app.presetList.appendChild(li);
    }
    return O.el('section', { class: 'panel preset' }, [
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'Presets' }),
        O.button('Preset manager…', function () { O.requests.flag('presetManager=1'); })]),
      app.presetList]);
  };
})(window.Orvolo = window.Orvolo || {});
