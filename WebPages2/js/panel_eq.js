/* EQ of the selected output: response graph, eight PEQ bands, high- and low-pass. */
(function (O) {
  'use strict';

  var TYPE_NAMES = [];
  for (var t = 0; t < O.FILTER_TYPE_COUNT; t++) TYPE_NAMES.push(O.filterTypeName(t));

  function bandRow(app, b) {
    var send = function (key, text) {
      return function (v) { app.sendBand(app.state.selected, b, key, v, text ? text(v) : v); };
    };
    var one = function (v) { return O.fixed(v, 1); };
    var c = {
      enable: new O.Toggle({ label: 'Off', onLabel: 'On', title: 'Band ' + (b + 1) + ' on/off', onChange: send('enable') }),
      filter: new O.Select({ aria: 'Band ' + (b + 1) + ' type', names: TYPE_NAMES, onChange: send('filter') }),
      freq: new O.NumberControl({ aria: 'Band ' + (b + 1) + ' frequency', unit: 'Hz', min: 10, max: 20000,
        step: 1, decimals: 0, onChange: send('freq') }),
      gain: new O.NumberControl({ aria: 'Band ' + (b + 1) + ' gain', unit: 'dB', min: -12, max: 12,
        step: 0.1, decimals: 1, slider: true, onChange: send('gain', one) }),
      q: new O.NumberControl({ aria: 'Band ' + (b + 1) + ' Q', unit: 'Q', min: 0.1, max: 20,
        step: 0.1, decimals: 1, onChange: send('q', one) })
    };
    app.bandControls[b] = c;
    return O.el('tr', {}, [O.el('th', { text: String(b + 1), scope: 'row' }),
      O.el('td', {}, [c.enable.node]), O.el('td', {}, [c.filter.node]), O.el('td', {}, [c.freq.node]),
      O.el('td', {}, [c.gain.node]), O.el('td', {}, [c.q.node])]);
  }

  function filterRow(app, kind, title) {
    var send = function (suffix) {
      return function (v) { app.sendFilter(app.state.selected, kind + suffix, v); };
    };
    var c = {
      Enable: new O.Toggle({ label: 'Off', onLabel: 'On', title: title + ' on/off', onChange: send('Enable') }),
      Freq: new O.NumberControl({ aria: title + ' frequency', unit: 'Hz', min: 10, max: 20000, step: 1,
        decimals: 0, onChange: send('Freq') }),
      Rolloff: new O.Select({ aria: title + ' slope', names: O.SLOPES, onChange: send('Rolloff') })
    };
    app.filterControls[kind] = c;
    return O.el('tr', {}, [O.el('th', { text: title, scope: 'row' }), O.el('td', {}, [c.Enable.node]),
      O.el('td', {}, [c.Rolloff.node]), O.el('td', {}, [c.Freq.node]), O.el('td'), O.el('td')]);
  }

  function channelPicker(app) {
    var names = [];
    for (var n = 0; n < app.state.outputs; n++) names.push('OUT ' + (n + 1));
    app.eqPicker = new O.Select({ label: 'Output', names: names, onChange: function (v) { app.select(v); } });
    return app.eqPicker.node;
  }

  function actions(app) {
    var flag = function (what) { return function () { O.requests.flag('channel-' + app.state.selected + '-' + what + '=1'); }; };
    return O.el('div', { class: 'toolbar' }, [
      O.button('Import EQ…', flag('loadEQ')),
      O.button('Load reference curve…', flag('loadRefCurve')),
      O.button('Clear reference curve', flag('resetGraph'))
    ]);
  }

  /* Dragging a band's marker moves its frequency, and its gain where the type has one. */
  function dragBands(app, canvas) {
    var band = -1;
    var point = function (ev) {
      var r = canvas.getBoundingClientRect();
      return { x: ev.clientX - r.left, y: ev.clientY - r.top };
    };
    canvas.addEventListener('pointerdown', function (ev) {
      var p = point(ev);
      band = app.graph.hit(app.state.channels[app.state.selected], p.x, p.y);
      if (band >= 0) { canvas.setPointerCapture(ev.pointerId); ev.preventDefault(); }
    });
    canvas.addEventListener('pointermove', function (ev) {
      if (band < 0) return;
      var p = point(ev), v = app.graph.at(p.x, p.y), n = app.state.selected;
      var b = app.state.channels[n].band[band];
      var freq = Math.round(O.clamp(v.f, 10, 20000));
      if (freq !== b.freq) { app.sendBand(n, band, 'freq', freq, freq); app.bandControls[band].freq.set(freq); }
      if (b.filter <= 2) {
        var gain = O.round(O.clamp(v.db, -12, 12), 1);
        if (gain !== b.gain) { app.sendBand(n, band, 'gain', gain, O.fixed(gain, 1)); app.bandControls[band].gain.set(gain); }
      }
    });
    var end = function () { band = -1; };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
  }

  O.buildEqPanel = function (app) {
    app.bandControls = [];
    app.filterControls = {};
    var canvas = O.el('canvas', { class: 'graph', role: 'img', 'aria-label': 'Frequency response of the selected output',
      title: 'Drag a numbered band to change its frequency and gain' });
    app.graph = new O.Graph(canvas);
    dragBands(app, canvas);
    app.eqTitle = O.el('span', { class: 'eq-title' });
    app.bypassNote = O.el('span', { class: 'note', text: '' });
    var rows = [];
    for (var b = 0; b < O.BAND_COUNT; b++) rows.push(bandRow(app, b));
    rows.push(filterRow(app, 'bandhpf', 'High-pass'));
    rows.push(filterRow(app, 'bandlpf', 'Low-pass'));
    var head = O.el('tr', {}, ['Band', 'On', 'Type / slope', 'Frequency', 'Gain', 'Q'].map(function (h) {
      return O.el('th', { text: h, scope: 'col' });
    }));
    return O.el('section', { class: 'panel eq' }, [
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'EQ' }), channelPicker(app), app.eqTitle,
        app.bypassNote, O.el('span', { class: 'legend' }, [O.el('i', { class: 'l-resp' }),
          O.el('span', { text: 'response' }), O.el('i', { class: 'l-ref' }), O.el('span', { text: 'reference' })])]),
      canvas,
      O.el('table', { class: 'bands' }, [O.el('thead', {}, [head]), O.el('tbody', {}, rows)]),
      actions(app)
    ]);
  };

  /** Shows the selected channel's EQ values. */
  O.showEq = function (app) {
    var n = app.state.selected;
    var ch = app.state.channels[n];
    app.eqPicker.set(n);
    app.eqTitle.textContent = ch.chname;
    app.bypassNote.textContent = ch.bypassEQ ? 'EQ bypassed' : '';
    ch.band.forEach(function (band, b) {
      var c = app.bandControls[b];
      Object.keys(c).forEach(function (k) { c[k].set(band[k]); });
    });
    ['bandhpf', 'bandlpf'].forEach(function (kind) {
      var c = app.filterControls[kind];
      Object.keys(c).forEach(function (k) { c[k].set(ch[kind + k]); });
    });
    app.graph.draw(ch);
  };
})(window.Orvolo = window.Orvolo || {});
