/* Small DOM controls: each shows one value and reports the user's changes. */
(function (O) {
  'use strict';

  var uid = 0;

  O.el = function (tag, attrs, children) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'text') e.textContent = attrs[k];
      else if (k === 'class') e.className = attrs[k];
      else if (k.indexOf('on') === 0) e.addEventListener(k.slice(2), attrs[k]);
      else if (attrs[k] !== undefined && attrs[k] !== null) e.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) { if (c) e.appendChild(c); });
    return e;
  };

  /*
   * What a control needs before it can be used: 'box' (a connected box), 'data' (settings
   * read from the box) or nothing. Controls are marked with data-need; availability() below
   * disables them, with the reason as their tooltip, while that need is not met.
   */
  O.NO_BOX = 'No box connected';
  O.NO_DATA = 'Nothing read from the box yet';

  function needAttr(opts) { return opts && opts.need === false ? null : (opts && opts.need) || 'box'; }

  O.updateAvailability = function (app) {
    var reasons = { box: app.state.ovrc ? '' : O.NO_BOX,
      data: O.hasSettings(app.state) ? '' : (app.state.ovrc ? O.NO_DATA : O.NO_BOX) };
    var nodes = document.querySelectorAll('[data-need]');
    for (var i = 0; i < nodes.length; i++) {
      var n = nodes[i], reason = reasons[n.getAttribute('data-need')] || '';
      if ('disabled' in n) n.disabled = !!reason;
      else n.classList.toggle('disabled', !!reason);
      if (reason) {
        if (!n.hasAttribute('data-title')) n.setAttribute('data-title', n.getAttribute('title') || '');
        n.title = reason;
      } else if (n.hasAttribute('data-title')) {
        n.title = n.getAttribute('data-title');
        n.removeAttribute('data-title');
        if (!n.title) n.removeAttribute('title');
      }
    }
  };
  O.isAvailable = function (node) {
    return !(node.disabled || node.classList.contains('disabled'));
  };

  /** A short hint under a control for a few seconds (a value that was limited, a name too long). */
  var hintNode = null, hintTimer = null;
  O.hint = function (target, text) {
    if (!hintNode) {
      hintNode = O.el('div', { class: 'hint', role: 'status', 'aria-live': 'polite', hidden: 'hidden' });
      document.body.appendChild(hintNode);
    }
    var r = target.getBoundingClientRect();
    hintNode.textContent = text;
    hintNode.hidden = false;
    var w = hintNode.offsetWidth;
    hintNode.style.left = Math.max(4, Math.min(r.left, window.innerWidth - w - 4)) + 'px';
    hintNode.style.top = Math.min(r.bottom + 4, window.innerHeight - hintNode.offsetHeight - 4) + 'px';
    clearTimeout(hintTimer);
    hintTimer = setTimeout(function () { hintNode.hidden = true; }, 3500);
  };

  function labelled(text, control, unit) {
    var id = control.id || (control.id = 'ctl' + (++uid));
    return O.el('div', { class: 'field' }, [
      O.el('label', { for: id, text: text }), control,
      unit ? O.el('span', { class: 'unit', text: unit }) : null]);
  }

  /*
   * Reading a typed number. A decimal comma is read as a point ("3,5" is 3.5), and a field may
   * be given its own unit ("-3 dB", "2.5ms"); a frequency also takes "k" for thousand ("1k",
   * "1.2k", "2 kHz"). What could be read two ways ("1,000": one or a thousand?) or in another
   * unit is refused with the reason: a typed value never turns into one of another magnitude.
   * Returns { value } or { error }.
   */
  var UNIT_WORDS = { inch: ['inch', 'in', '"'], '%': ['%'], dB: ['db'], Hz: ['hz'], ms: ['ms'], cm: ['cm'] };
  O.parseNumber = function (text, unit, range) {
    var s = String(text).trim().replace(/\u2212/g, '-');
    var within = range ? ' from ' + range : '';
    if (s === '') return { error: 'Type a number' + within + '.' };
    var m = /^([+-]?)\s*(\d+(?:[.,]\d*)?|[.,]\d+)(e[+-]?\d+)?\s*(k?)\s*([A-Za-z%"]*)$/i.exec(s);
    if (!m) return { error: '"' + s + '" is not a number: type one' + within + '.' };
    var digits = m[2], kilo = m[4] !== '', word = m[5].toLowerCase();
    if (digits.indexOf(',') >= 0) {
      if (m[3]) return { error: '"' + s + '" mixes a decimal comma and an exponent: type the number plainly.' };
      if (/^\d{1,3},\d{3}$/.test(digits)) {
        var a = m[1] + digits.replace(',', '.'), b = m[1] + digits.replace(',', '');
        return { error: 'Is "' + s + '" ' + a + ' or ' + b + '? Type it without the comma, or with a point.' };
      }
      digits = digits.replace(',', '.');
    }
    if (word === 'k' && !kilo) { kilo = true; word = ''; }
    var words = UNIT_WORDS[unit] || (unit ? [String(unit).toLowerCase()] : []);
    if (kilo && unit !== 'Hz') {
      return { error: '"k" (thousand) is for frequencies; this value is in ' + (unit || 'plain numbers') + '.' };
    }
    if (word && words.indexOf(word) < 0) {
      return { error: 'This field is in ' + (unit || 'plain numbers') + ', not "' + m[5] + '": type the number alone.' };
    }
    var v = Number(m[1] + digits + (m[3] || ''));
    if (!isFinite(v)) return { error: '"' + s + '" is not a number: type one' + within + '.' };
    if (kilo) v = O.round(v * 1000, 6);
    return { value: v };
  };

  /**
   * Number with optional slider. opts: label, aria, unit, min, max, step, decimals,
   * slider (a plain range) or fader ({ points, vertical }: see fader.js), need,
   * onChange(value). set(v) shows a value without reporting it; set(null) shows none.
   *
   * Typing: Enter (or leaving the field) applies, Esc puts back the value shown before.
   * A value outside the range is limited, shown limited, and a hint says so.
   */
  O.NumberControl = function (opts) {
    var self = this;
    this.opts = opts;
    // A text field: a number field would drop "3,5" or "1k" without a word, or read them as
    // numbers of another magnitude. The arrow keys step the value (Shift: ten steps).
    this.box = O.el('input', { type: 'text', inputmode: 'decimal', autocomplete: 'off', spellcheck: 'false',
      class: 'num', 'aria-label': opts.aria || opts.label, 'data-need': needAttr(opts) });
    if (opts.fader) {
      this.fader = new O.Fader({ min: opts.min, max: opts.max, decimals: opts.decimals || 0,
        points: opts.fader.points, vertical: opts.fader.vertical, need: needAttr(opts),
        label: opts.aria || opts.label,
        onChange: function (v) { self.commit(v); },
        onType: function () { self.box.focus(); self.box.select(); },
        field: this.box });
    } else if (opts.slider) {
      this.range = O.el('input', { type: 'range', min: opts.min, max: opts.max, step: opts.step,
        tabindex: '-1', 'aria-hidden': 'true', class: 'range', 'data-need': needAttr(opts) });
      this.range.addEventListener('input', function () { self.commit(Number(self.range.value)); });
    }
    this.dirty = false;
    this.box.addEventListener('focus', function () { self.dirty = false; });
    this.box.addEventListener('input', function () { self.dirty = true; });
    this.box.addEventListener('change', function () { self.apply(); });
    this.box.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') { ev.preventDefault(); self.apply(); }
      else if (ev.key === 'Escape') { ev.preventDefault(); self.revert(); }
      else if ((ev.key === 'ArrowUp' || ev.key === 'ArrowDown') && !ev.altKey && !ev.ctrlKey) {
        ev.preventDefault();
        self.stepBy((ev.key === 'ArrowUp' ? 1 : -1) * (ev.shiftKey ? 10 : 1));
      }
    });
    // A value pushed while the field was being edited is shown when the user leaves it.
    this.box.addEventListener('blur', function () { self.revert(); });
    var parts = labelled(opts.label || '', this.box, opts.unit);
    if (!opts.label) parts.removeChild(parts.firstChild);
    var slide = this.fader ? this.fader.node : this.range;
    if (slide) parts.insertBefore(slide, this.box);
    this.unitNode = parts.querySelector('.unit');
    this.node = parts;
    this.value = null;
    this.text = '';
  };
  O.NumberControl.prototype.format = function (v) { return O.fixed(v, this.decimals()); };
  O.NumberControl.prototype.normalise = function (v) {
    var o = this.opts;
    if (!isFinite(v)) v = this.value === null ? o.min : this.value;
    v = O.clamp(v, o.min, o.max);
    // A value the box keeps more coarsely than it is typed (a delay in cm) shows as it is kept.
    if (o.snap) v = O.clamp(o.snap(v), o.min, o.max);
    return O.round(v, this.decimals());
  };
  O.NumberControl.prototype.rangeText = function () {
    var o = this.opts;
    return this.format(o.min) + ' to ' + this.format(o.max) + (this.unit() ? ' ' + this.unit() : '');
  };
  O.NumberControl.prototype.unit = function () {
    return this.unitNode ? this.unitNode.textContent : this.opts.unit || '';
  };
  /** Arrow keys: the value in the field moves by whole steps; Enter (or leaving) applies it. */
  O.NumberControl.prototype.stepBy = function (steps) {
    var o = this.opts, read = O.parseNumber(this.box.value, this.unit());
    var base = read.error ? (this.value === null ? o.max : this.value) : read.value;
    var v = O.round(O.clamp(base + steps * (o.step || 1), o.min, o.max), this.decimals());
    this.box.value = this.format(v);
    this.dirty = true;
  };
  O.NumberControl.prototype.decimals = function () { return this.opts.decimals || 0; };
  /** Applies what was typed; nothing when the field was not edited. */
  O.NumberControl.prototype.apply = function () {
    if (!this.dirty) return;
    this.dirty = false;
    var o = this.opts, range = this.rangeText();
    var read = O.parseNumber(this.box.value, this.unit(), range);
    if (read.error) {
      this.revert();
      O.hint(this.box, read.error);
      return;
    }
    var raw = read.value;
    var v = this.normalise(raw);
    if (raw < o.min || raw > o.max) {
      O.hint(this.box, 'Limited to ' + this.format(v) + (this.unit() ? ' ' + this.unit() : '') + ' (range ' + range + ').');
    }
    this.commit(v, true);
  };
  /** Shows the value that was shown before the edit. */
  O.NumberControl.prototype.revert = function () {
    this.dirty = false;
    if (this.box.value !== this.text) this.box.value = this.text;
  };
  O.NumberControl.prototype.commit = function (v, typed) {
    v = this.normalise(v);
    this.show(v, typed);
    this.opts.onChange(v);
  };
  O.NumberControl.prototype.show = function (v, force) {
    var text = this.format(v);
    this.value = v;
    this.text = text;
    var editing = document.activeElement === this.box && this.dirty;
    if ((force || !editing) && this.box.value !== text) this.box.value = text;
    if (force) this.dirty = false;
    if (this.range) {
      this.range.classList.remove('empty');
      if (this.range.value !== String(v)) this.range.value = v;
    }
    if (this.fader) this.fader.set(v);
  };
  O.NumberControl.prototype.set = function (v) {
    if (v === null || v === undefined) { this.clear(); return; }
    var n = O.num(v);
    if (n !== null) this.show(this.normalise(n));
  };
  /** Shows no value: nothing has been read from the box. */
  O.NumberControl.prototype.clear = function () {
    this.value = null;
    this.text = '';
    if (!(document.activeElement === this.box && this.dirty)) this.box.value = '';
    if (this.range) this.range.classList.add('empty');
    if (this.fader) this.fader.set(null);
  };
  O.NumberControl.prototype.setLimits = function (min, max, step, decimals) {
    this.opts.min = min; this.opts.max = max; this.opts.step = step;
    if (decimals !== undefined) this.opts.decimals = decimals;
    [this.box, this.range].forEach(function (e) {
      if (e) { e.min = min; e.max = max; e.step = step; }
    });
  };

  /**
   * On/off button (aria-pressed). opts: label, onLabel, unknown (the words while the state
   * is not known; the label by default), className, title, need,
   * ask(v, go) (asks the user first and calls go() to go on), onChange(0|1).
   * Green means "on" on every page: a value whose 1 means "off" (an EQ bypass) gives
   * inverted: true, and warn: true shows its off state as a warning. titles: [title for 0,
   * title for 1], so that the tooltip says what the button shows.
   */
  O.Toggle = function (opts) {
    var self = this;
    this.opts = opts;
    this.node = O.el('button', { type: 'button', class: 'toggle unknown ' + (opts.className || ''),
      'aria-pressed': 'false', title: opts.title || opts.label, 'data-need': needAttr(opts) });
    this.node.textContent = opts.unknown || opts.label;
    this.node.addEventListener('click', function () {
      var v = self.value ? 0 : 1;
      var go = function () { self.set(v); opts.onChange(v); };
      if (opts.ask) opts.ask(v, go); else go();
    });
    this.value = null;
  };
  O.Toggle.prototype.set = function (v) {
    var n = v === null || v === undefined ? null : O.num(v);
    if (n === null && v !== null && v !== undefined) return;
    if (n !== null) n = n ? 1 : 0;
    if (n === this.value) return;
    this.value = n;
    var o = this.opts, on = n !== null && (o.inverted ? !n : !!n);
    this.node.setAttribute('aria-pressed', on ? 'true' : 'false');
    this.node.classList.toggle('unknown', n === null);
    this.node.classList.toggle('warn', !!o.warn && n !== null && !on);
    this.node.textContent = n === null ? o.unknown || o.label : n && o.onLabel ? o.onLabel : o.label;
    if (o.titles) {
      var title = n === null ? o.title || o.label : o.titles[n];
      // While the control waits for the box its tooltip gives the reason; the title follows later.
      if (this.node.hasAttribute('data-title')) this.node.setAttribute('data-title', title);
      else this.node.title = title;
    }
  };

  /** Drop-down of names whose position is the value. opts: label, aria, names, title, need, onChange(i). */
  O.Select = function (opts) {
    var self = this;
    this.sel = O.el('select', { class: 'sel', 'aria-label': opts.aria || opts.label || '', title: opts.title,
      'data-need': needAttr(opts) });
    opts.names.forEach(function (n, i) {
      self.sel.appendChild(O.el('option', { value: String(i), text: n }));
    });
    this.sel.selectedIndex = -1;
    this.sel.addEventListener('change', function () {
      self.value = Number(self.sel.value);
      opts.onChange(self.value);
    });
    this.node = opts.label ? labelled(opts.label, this.sel) : this.sel;
    if (opts.label) this.node.classList.add('select-field');
    this.count = opts.names.length;
    this.value = null;
  };
  O.Select.prototype.set = function (v) {
    if (v === null || v === undefined) {
      this.value = null;
      this.sel.selectedIndex = -1;
      return;
    }
    var n = O.num(v);
    if (n === null || n < 0 || n >= this.count || Math.floor(n) !== n) return;
    if (this.value === n && this.sel.value === String(n)) return;
    this.value = n;
    this.sel.value = String(n);
  };

  /**
   * Level meter: a bar from -60 dB to 0 dB with the value under it, drawn on a canvas:
   * ten updates a second then cost no layout and no page repaint. set(null) shows no level.
   */
  O.Meter = function (label, height) {
    this.h = height || 118;
    this.canvas = O.el('canvas', { class: 'meter', role: 'meter', 'aria-label': label, title: label,
      'aria-valuemin': '-60', 'aria-valuemax': '0', width: '40', height: String(this.h) });
    this.canvas.style.height = this.h + 'px';
    this.node = this.canvas;
    this.value = undefined;
    this.text = '';
    this.set(null);
  };
  O.Meter.prototype.draw = function (db) {
    var c = this.canvas, g = c.getContext('2d');
    var w = 40, track = this.h - 16;
    g.clearRect(0, 0, w, this.h);
    g.fillStyle = '#0a0f14'; g.fillRect(14, 0, 12, track);
    g.strokeStyle = '#2f4050'; g.strokeRect(14.5, 0.5, 11, track - 1);
    if (db !== null) {
      if (!O.Meter.gradient || O.Meter.gradientH !== track) {
        O.Meter.gradient = g.createLinearGradient(0, track, 0, 0);
        O.Meter.gradient.addColorStop(0, '#2f9e44'); O.Meter.gradient.addColorStop(0.75, '#fab005');
        O.Meter.gradient.addColorStop(1, '#e03131'); O.Meter.gradientH = track;
      }
      g.fillStyle = O.Meter.gradient;
      var fill = Math.round((track - 2) * O.clamp((db + 60) / 60, 0, 1));
      g.fillRect(15, track - 1 - fill, 10, fill);
    }
    g.fillStyle = '#a9bccd'; g.font = '11px Aptos, sans-serif'; g.textAlign = 'center';
    g.fillText(this.text, w / 2, this.h - 3);
  };
  O.Meter.prototype.set = function (v) {
    var n = v === null || v === undefined ? null : O.num(v);
    if ((n === null && v !== null && v !== undefined) || n === this.value) return;
    this.value = n;
    this.text = n === null ? '–' : n <= -99.9 ? '-∞' : O.fixed(n, 1);
    this.draw(n);
  };

  /** Button that runs a function. opts: need ('box' by default, false for none). */
  O.button = function (text, onClick, cls, title, opts) {
    return O.el('button', { type: 'button', class: 'btn ' + (cls || ''), title: title || text,
      onclick: onClick, text: text, 'data-need': needAttr(opts) });
  };
})(window.Orvolo = window.Orvolo || {});
