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
      enable: new O.Toggle({ label: 'Off', onLabel: 'On', unknown: '–', title: 'Band ' + (b + 1) + ' on/off', onChange: send('enable') }),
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
      Enable: new O.Toggle({ label: 'Off', onLabel: 'On', unknown: '–', title: title + ' on/off', onChange: send('Enable') }),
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
    app.eqPicker = new O.Select({ label: 'Output', names: names, need: false, onChange: function (v) { app.select(v); } });
    return app.eqPicker.node;
  }

  function actions(app) {
    var flag = function (what, free) {
      return function () { O.requests.flag('channel-' + app.state.selected + '-' + what + '=1', null, free); };
    };
    var clear = flag('resetGraph', true);
    return O.el('div', { class: 'toolbar' }, [
      O.button('Import EQ…', flag('loadEQ'), '', 'Import EQ bands from a file into the selected output'),
      O.button('Load reference curve…', flag('loadRefCurve', true), '', 'Show a measured curve over the response', { need: false }),
      O.button('Clear reference curve', function () {
        var n = app.state.selected;
        O.ask({ title: 'Clear the reference curve?', yes: 'Clear', danger: true,
          text: 'The reference curve of ' + O.outputName(app, n) + ' is removed from the graph and from the saved curves.' }, clear);
      }, '', 'Remove the reference curve of the selected output', { need: false })
    ]);
  }

  /*
   * Dragging a band's marker moves its frequency, and its gain where the type has one. The
   * drag works on the distance moved, so grabbing a marker off its centre changes nothing,
   * and an axis changes only once the pointer has clearly moved along it: a level drag keeps
   * a typed frequency, and the other way round. Shift makes the drag ten times finer.
   * Frequencies are whole hertz, gains tenths of a dB.
   */
  var DEAD_ZONE = 3; // pixels before an axis follows the pointer

  function dragBands(app, canvas) {
    var drag = null;
    canvas.addEventListener('pointerdown', function (ev) {
      if (!O.isAvailable(canvas) || ev.button !== 0) return;
      var r = canvas.getBoundingClientRect(), ch = app.state.channels[app.state.selected];
      var band = app.graph.hit(ch, ev.clientX - r.left, ev.clientY - r.top);
      if (band < 0) return;
      var b = ch.band[band];
      canvas.setPointerCapture(ev.pointerId);
      ev.preventDefault();
      drag = { band: band, x: ev.clientX, y: ev.clientY, dx: 0, dy: 0, moved: { x: false, y: false },
        fx: app.graph.x(O.clamp(b.freq, 10, 20000)), gy: app.graph.markerY(b) };
    });
    canvas.addEventListener('pointermove', function (ev) {
      if (!drag) return;
      var k = ev.shiftKey ? 0.1 : 1, n = app.state.selected, b = app.state.channels[n].band[drag.band];
      drag.dx += (ev.clientX - drag.x) * k; drag.dy += (ev.clientY - drag.y) * k;
      drag.x = ev.clientX; drag.y = ev.clientY;
      if (Math.abs(drag.dx) >= DEAD_ZONE) drag.moved.x = true;
      if (Math.abs(drag.dy) >= DEAD_ZONE) drag.moved.y = true;
      var v = app.graph.at(drag.fx + drag.dx, drag.gy + drag.dy);
      if (drag.moved.x) {
        var freq = Math.round(O.clamp(v.f, 10, 20000));
        if (freq !== b.freq) { app.sendBand(n, drag.band, 'freq', freq, freq); app.bandControls[drag.band].freq.set(freq); }
      }
      if (drag.moved.y && b.filter <= 2) {
        var gain = O.round(O.clamp(v.db, -12, 12), 1);
        if (gain !== b.gain) { app.sendBand(n, drag.band, 'gain', gain, O.fixed(gain, 1)); app.bandControls[drag.band].gain.set(gain); }
      }
    });
    var end = function () { drag = null; };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
  }

  O.buildEqPanel = function (app) {
    app.bandControls = [];
    app.filterControls = {};
    var canvas = O.el('canvas', { class: 'graph', role: 'img', 'aria-label': 'Frequency response of the selected output',
      title: 'Drag a numbered band to change its frequency and gain (Shift: fine)', 'data-need': 'box' });
    app.graph = new O.Graph(canvas);
    dragBands(app, canvas);
    app.eqTitle = O.el('span', { class: 'eq-title' });
    app.bypassNote = O.el('span', { class: 'bypass-note', text: 'EQ bypassed', hidden: 'hidden',
      title: 'The EQ of this output is bypassed: its bands and filters do nothing until it is switched on' });
    app.eqGroup = O.el('span', { class: 'group-tag eq-group', hidden: 'hidden' });
    var rows = [];
    for (var b = 0; b < O.BAND_COUNT; b++) rows.push(bandRow(app, b));
    rows.push(filterRow(app, 'bandhpf', 'High-pass'));
    rows.push(filterRow(app, 'bandlpf', 'Low-pass'));
    var head = O.el('tr', {}, ['Band', 'On', 'Type / slope', 'Frequency', 'Gain', 'Q'].map(function (h) {
      return O.el('th', { text: h, scope: 'col' });
    }));
    return O.el('section', { class: 'panel eq' }, [
      O.el('div', { class: 'panel-head' }, [O.el('h2', { text: 'EQ' }), channelPicker(app), app.eqTitle,
        app.eqGroup, app.bypassNote, O.el('span', { class: 'legend' }, [O.el('i', { class: 'l-resp' }),
          O.el('span', { text: 'response' }), O.el('i', { class: 'l-ref' }), O.el('span', { text: 'reference' })])]),
      canvas,
      O.el('div', { class: 'bands-wrap' }, [O.el('table', { class: 'bands' }, [O.el('thead', {}, [head]), O.el('tbody', {}, rows)])]),
      actions(app)
    ]);
  };

  /** The EQ of a grouped output is the group's: the head names every output an edit changes. */
  O.showEqGroup = function (app) {
    var n = app.state.selected, label = O.groupLabel(app.state, n), g = app.state.channels[n].group;
    var text = label ? 'Edits change ' + label : '';
    app.eqGroup.hidden = !label;
    if (app.eqGroup.textContent !== text) app.eqGroup.textContent = text;
    app.eqGroup.title = O.groupTitle(app.state, n);
    app.eqGroup.className = 'group-tag eq-group' + (g > 0 ? ' g' + g : '');
  };

  /** Shows the selected channel's EQ values. */
  O.showEq = function (app) {
    var n = app.state.selected;
    var ch = app.state.channels[n];
    app.eqPicker.set(n);
    app.eqTitle.textContent = ch.chname || '';
    app.bypassNote.hidden = ch.bypassEQ !== 1;
    O.showEqGroup(app);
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
