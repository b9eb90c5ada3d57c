/* One strip per output channel, and the input meters. */
(function (O) {
  'use strict';

  var INDEX_NAMES = ['0', '1', '2', '3', '4', '5'];
  var GROUP_NAMES = ['No group', 'Group 1', 'Group 2', 'Group 3', 'Group 4'];

  function nameField(app, n) {
    var input = O.el('input', { type: 'text', class: 'chname', maxlength: String(O.NAME_MAX_BYTES),
      'aria-label': 'Name of output ' + (n + 1), spellcheck: 'false' });
    var ctl = { node: input, value: null };
    ctl.set = function (v) {
      if (typeof v !== 'string') return;
      ctl.value = v;
      if (document.activeElement !== input) input.value = v;
    };
    input.addEventListener('keydown', function (ev) { if (ev.key === 'Enter') input.blur(); });
    input.addEventListener('change', function () {
      var name = input.value.trim();
      var problem = O.nameProblem(name);
      if (problem) {
        app.notify(problem);
        input.value = ctl.value === null ? '' : ctl.value;
        return;
      }
      input.value = name;
      ctl.value = name;
      app.sendChannel(n, 'chname', name, O.urlEncode(name));
    });
    return ctl;
  }

  /** Why a channel name cannot be sent, or '' when it can. */
  O.nameProblem = function (name) {
    if (!name || name === 'NaN' || name === 'null' || name === 'undefined') {
      return 'A channel name cannot be empty or "' + (name || '') + '".';
    }
    if (!/^[\x20-\x7E]*$/.test(name)) {
      return 'Channel names may use plain ASCII letters, digits and signs only.';
    }
    if (O.utf8Bytes(name) > O.NAME_MAX_BYTES) return 'A channel name has at most 16 characters.';
    if (!O.roundTrips(name)) return 'A "%" followed by two hex digits cannot be used in a name.';
    return '';
  };

  function inputRow(app, n, i, c) {
    var src = new O.Toggle({ label: 'In' + (i + 1), title: 'Mix input ' + (i + 1) + ' into output ' + (n + 1),
      onChange: function (v) {
        app.state.channels[n].input[i].insrc = v;
        O.requests.set('channel-' + n + '-insrc-' + i, v);
      } });
    var gain = new O.NumberControl({ aria: 'Input ' + (i + 1) + ' level of output ' + (n + 1),
      unit: '%', min: 0, max: 100, step: 1, decimals: 0, onChange: function (v) {
        var inp = app.state.channels[n].input[i];
        inp.inputGain = v;
        O.requests.set('channel-' + n + '-input-' + i + '-inputGain', O.fixed(v, 1));
        var on = v > 0 ? 1 : 0;
        if (on !== inp.insrc) { src.set(on); inp.insrc = on; O.requests.set('channel-' + n + '-insrc-' + i, on); }
      } });
    c['insrc-' + i] = src;
    c['inputGain-' + i] = gain;
    return O.el('div', { class: 'inrow' }, [src.node, gain.node]);
  }

  function controls(app, n) {
    var c = {};
    var send = function (key, text) { return function (v) { app.sendChannel(n, key, v, text ? text(v) : v); }; };
    var one = function (v) { return O.fixed(v, 1); };
    c.chname = nameField(app, n);
    c.driver = new O.Select({ aria: 'Driver of output ' + (n + 1), names: O.DRIVERS, onChange: send('driver') });
    c.group = new O.Select({ aria: 'Group of output ' + (n + 1), names: GROUP_NAMES, onChange: send('group') });
    c.Vol = new O.NumberControl({ aria: 'Volume of output ' + (n + 1), unit: 'dB', min: -100, max: 0,
      step: 0.1, decimals: 1, slider: true, vertical: true, onChange: send('Vol', one) });
    c.Mute = new O.Toggle({ label: 'Mute', className: 'mute', onChange: send('Mute') });
    c.Phase = new O.Toggle({ label: '0°', onLabel: '180°', title: 'Phase', onChange: send('Phase') });
    c.Delay = new O.NumberControl({ aria: 'Delay of output ' + (n + 1), unit: 'ms', min: 0,
      max: O.maxDelay(0), step: 0.001, decimals: 3,
      onChange: send('Delay', function (v) { return String(O.round(v, 3)); }) });
    c.bypassEQ = new O.Toggle({ label: 'EQ on', onLabel: 'EQ bypassed', title: 'EQ bypass', onChange: send('bypassEQ') });
    c.aeqOutEnable = new O.Toggle({ label: 'Auto-EQ off', onLabel: 'Auto-EQ on', title: 'Auto-EQ output', onChange: send('aeqOutEnable') });
    c.limEnable = new O.Toggle({ label: 'Limiter off', onLabel: 'Limiter on', title: 'Limiter', onChange: send('limEnable') });
    c.th = new O.NumberControl({ label: 'Thr', aria: 'Limiter threshold of output ' + (n + 1), unit: 'dB',
      min: -12, max: 0, step: 0.1, decimals: 1, onChange: send('th', one) });
    c.att = new O.Select({ label: 'Att', aria: 'Limiter attack of output ' + (n + 1), names: INDEX_NAMES, onChange: send('att') });
    c.rel = new O.Select({ label: 'Rel', aria: 'Limiter release of output ' + (n + 1), names: INDEX_NAMES, onChange: send('rel') });
    c.OutMeter = new O.Meter('Output ' + (n + 1) + ' level');
    return c;
  }

  function strip(app, n) {
    var c = app.channelControls[n] = controls(app, n);
    var head = O.el('button', { type: 'button', class: 'strip-head', 'aria-label': 'Edit EQ of output ' + (n + 1),
      onclick: function () { app.select(n); } }, [O.el('span', { text: 'OUT ' + (n + 1) })]);
    var inputs = [];
    for (var i = 0; i < O.INPUT_COUNT; i++) inputs.push(inputRow(app, n, i, c));
    return O.el('section', { class: 'strip', 'data-ch': String(n) }, [
      head, c.chname.node, c.driver.node, c.group.node,
      O.el('div', { class: 'fader' }, [c.OutMeter.node, c.Vol.node]),
      O.el('div', { class: 'pair' }, [c.Mute.node, c.Phase.node]),
      O.el('div', { class: 'delay' }, [O.el('span', { class: 'cap', text: 'Delay' }), c.Delay.node]),
      O.el('div', { class: 'inputs' }, [O.el('span', { class: 'cap', text: 'Input mix' })].concat(inputs)),
      O.el('div', { class: 'limiter' }, [c.limEnable.node, c.th.node, c.att.node, c.rel.node]),
      c.bypassEQ.node, c.aeqOutEnable.node
    ]);
  }

  O.buildChannelsPanel = function (app) {
    app.channelControls = [];
    app.inputMeters = [];
    var inCol = [O.el('div', { class: 'strip-head static', text: 'INPUTS' })];
    for (var i = 0; i < O.INPUT_COUNT; i++) {
      var m = new O.Meter('Input ' + (i + 1) + ' level', 78);
      app.inputMeters.push(m);
      inCol.push(O.el('div', { class: 'inmeter' }, [O.el('span', { class: 'cap', text: 'In' + (i + 1) }), m.node]));
    }
    var strips = [O.el('section', { class: 'strip inputs-col' }, inCol)];
    for (var n = 0; n < app.state.outputs; n++) strips.push(strip(app, n));
    return O.el('div', { class: 'strips', style: '--outputs:' + app.state.outputs }, strips);
  };

  O.GROUP_KEYS = { Vol: 1, bypassEQ: 1 };
})(window.Orvolo = window.Orvolo || {});
