/* One strip per output channel, and the input meters. */
(function (O) {
  'use strict';

  var GROUP_NAMES = ['No group', 'Group 1', 'Group 2', 'Group 3', 'Group 4'];

  /*
   * Channel name. The box shows what it keeps of a name: a settings file keeps 16 bytes of
   * it (letters beyond plain ASCII such as "ë" take two), so a name is limited to that and a
   * counter says how much is used. Characters with codes 32 to 255 can be sent.
   */
  function nameField(app, n) {
    var input = O.el('input', { type: 'text', class: 'chname', 'aria-label': 'Name of output ' + (n + 1),
      spellcheck: 'false', autocomplete: 'off', 'data-need': 'box',
      title: 'Up to ' + O.NAME_MAX_BYTES + ' bytes: plain letters take one, letters such as ë take two' });
    var count = O.el('span', { class: 'name-count', 'aria-hidden': 'true' });
    var node = O.el('div', { class: 'namebox' }, [input, count]);
    var ctl = { node: node, input: input, value: null };
    var showCount = function () {
      var used = O.utf8Bytes(input.value.trim());
      count.textContent = used + '/' + O.NAME_MAX_BYTES;
      count.classList.toggle('over', used > O.NAME_MAX_BYTES);
    };
    var revert = function () { input.value = ctl.value === null ? '' : ctl.value; showCount(); };
    ctl.set = function (v) {
      if (v === null) { ctl.value = null; if (document.activeElement !== input) input.value = ''; return; }
      if (typeof v !== 'string') return;
      ctl.value = v;
      if (document.activeElement !== input) input.value = v;
    };
    input.addEventListener('input', showCount);
    input.addEventListener('focus', showCount);
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') { ev.preventDefault(); input.blur(); }
      else if (ev.key === 'Escape') { ev.preventDefault(); revert(); input.blur(); }
    });
    input.addEventListener('blur', function () { if (input.value === (ctl.value || '')) return; revert(); });
    input.addEventListener('change', function () {
      var name = input.value.trim();
      if (name === (ctl.value || '') && name !== '') { input.value = name; return; }
      var problem = O.nameProblem(name);
      if (problem) {
        app.notify(problem, 'error');
        O.hint(input, problem);
        revert();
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
    var bad = /[^\x20-\xFF]/.exec(name);
    if (bad) {
      return 'A channel name cannot hold "' + bad[0] + '": the box keeps characters with codes 32 to 255 only.';
    }
    var bytes = O.utf8Bytes(name);
    if (bytes > O.NAME_MAX_BYTES) {
      return 'A channel name has at most ' + O.NAME_MAX_BYTES + ' bytes; this one has ' + bytes +
        ' (letters such as ë take two).';
    }
    if (!O.roundTrips(name)) return 'This name would not reach the box unchanged.';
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
      step: 0.1, decimals: 1, fader: { points: O.VOLUME_LAW(-100), vertical: true }, onChange: send('Vol', one) });
    c.Mute = new O.Toggle({ label: 'Mute', className: 'mute', onChange: send('Mute') });
    c.Phase = new O.Toggle({ label: '0°', onLabel: '180°', unknown: 'Phase', title: 'Phase', onChange: send('Phase') });
    c.Delay = new O.NumberControl({ aria: 'Delay of output ' + (n + 1), unit: 'ms', min: 0,
      max: O.maxDelay(0), step: 0.001, decimals: 3,
      snap: function (v) { return O.snapDelay(v, app.state.DelayUnit || 0); },
      onChange: send('Delay', function (v) { return String(O.round(v, 3)); }) });
    // bypassEQ 1 means the EQ is off: the button shows "EQ on" in green, a bypass as a warning.
    c.bypassEQ = new O.Toggle({ label: 'EQ on', onLabel: 'EQ bypassed', unknown: 'EQ', title: 'EQ on or bypassed',
      inverted: true, warn: true, titles: ['The EQ of output ' + (n + 1) + ' is on: click to bypass it',
        'The EQ of output ' + (n + 1) + ' is bypassed: its bands and filters do nothing. Click to switch it on'],
      onChange: send('bypassEQ') });
    c.aeqOutEnable = new O.Toggle({ label: 'Auto-EQ off', onLabel: 'Auto-EQ on', unknown: 'Auto-EQ', title: 'Auto-EQ output', onChange: send('aeqOutEnable') });
    c.limEnable = new O.Toggle({ label: 'Limiter off', onLabel: 'Limiter on', unknown: 'Limiter', title: 'Limiter', onChange: send('limEnable') });
    c.th = new O.NumberControl({ label: 'Threshold', aria: 'Limiter threshold of output ' + (n + 1), unit: 'dB',
      min: -12, max: 0, step: 0.1, decimals: 1, onChange: send('th', one) });
    c.att = new O.Select({ label: 'Attack', aria: 'Limiter attack of output ' + (n + 1), names: O.LIMITER_STEPS,
      title: 'Limiter attack: step 0 to 5 of the box, 0 is the fastest', onChange: send('att') });
    c.rel = new O.Select({ label: 'Release', aria: 'Limiter release of output ' + (n + 1), names: O.LIMITER_STEPS,
      title: 'Limiter release: step 0 to 5 of the box, 0 is the fastest', onChange: send('rel') });
    c.OutMeter = new O.Meter('Output ' + (n + 1) + ' level');
    return c;
  }

  function strip(app, n) {
    var c = app.channelControls[n] = controls(app, n);
    var head = O.el('button', { type: 'button', class: 'strip-head', 'aria-label': 'Edit EQ of output ' + (n + 1),
      title: 'Show the EQ of output ' + (n + 1),
      onclick: function () { app.select(n); if (app.tabbed()) app.showTab('eq'); } }, [O.el('span', { text: 'OUT ' + (n + 1) })]);
    var inputs = [];
    for (var i = 0; i < O.INPUT_COUNT; i++) inputs.push(inputRow(app, n, i, c));
    c.groupTag = O.el('div', { class: 'group-tag', hidden: 'hidden' });
    return O.el('section', { class: 'strip', 'data-ch': String(n) }, [
      c.groupTag, head, c.chname.node, c.driver.node, c.group.node,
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
    return O.el('div', { class: 'strips', id: 'section-outputs', role: 'tabpanel', 'aria-labelledby': 'tab-outputs',
      style: '--outputs:' + app.state.outputs }, strips);
  };

  O.GROUP_KEYS = { Vol: 1, bypassEQ: 1 };

  /** The outputs of each group that has more than one: { g: [n, ...] }. */
  O.groupsOf = function (state) {
    var groups = {};
    state.channels.forEach(function (ch, n) {
      if (ch.group > 0) (groups[ch.group] = groups[ch.group] || []).push(n);
    });
    Object.keys(groups).forEach(function (g) { if (groups[g].length < 2) delete groups[g]; });
    return groups;
  };
  /** "OUT 1 + OUT 2": the outputs that move together with output n, n included; '' when none do. */
  O.groupLabel = function (state, n) {
    var g = state.channels[n] && state.channels[n].group, members = O.groupsOf(state)[g];
    return members ? members.map(function (i) { return 'OUT ' + (i + 1); }).join(' + ') : '';
  };
  O.groupTitle = function (state, n) {
    var label = O.groupLabel(state, n);
    return label ? 'Group ' + state.channels[n].group + ': volume, EQ bypass, EQ bands and filters of ' +
      label.replace(/ \+ (OUT \d+)$/, ' and $1').replace(/ \+ /g, ', ') + ' change together' : '';
  };
})(window.Orvolo = window.Orvolo || {});
