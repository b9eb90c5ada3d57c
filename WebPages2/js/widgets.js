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
      else e.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) { if (c) e.appendChild(c); });
    return e;
  };

  function labelled(text, control, unit) {
    var id = control.id || (control.id = 'ctl' + (++uid));
    return O.el('div', { class: 'field' }, [
      O.el('label', { for: id, text: text }), control,
      unit ? O.el('span', { class: 'unit', text: unit }) : null]);
  }

  /**
   * Number with optional slider. opts: label, unit, min, max, step, decimals, slider,
   * onChange(value). set(v) shows a value without reporting it.
   */
  O.NumberControl = function (opts) {
    var self = this;
    this.opts = opts;
    this.box = O.el('input', { type: 'number', min: opts.min, max: opts.max, step: opts.step,
      class: 'num', 'aria-label': opts.aria || opts.label });
    if (opts.slider) {
      this.range = O.el('input', { type: 'range', min: opts.min, max: opts.max, step: opts.step,
        tabindex: '-1', 'aria-hidden': 'true', class: opts.vertical ? 'range vertical' : 'range' });
      this.range.addEventListener('input', function () { self.commit(Number(self.range.value)); });
    }
    this.box.addEventListener('change', function () { self.commit(Number(self.box.value)); });
    this.box.addEventListener('keydown', function (ev) { if (ev.key === 'Enter') self.box.blur(); });
    // A value pushed while the box had the focus is shown when the user leaves it unchanged.
    this.box.addEventListener('blur', function () {
      if (self.value !== null) self.box.value = O.fixed(self.value, opts.decimals || 0);
    });
    var parts = labelled(opts.label || '', this.box, opts.unit);
    if (!opts.label) parts.removeChild(parts.firstChild);
    if (this.range) {
      // A vertical slider is a rotated horizontal one: older web views ignore writing-mode on it.
      var r = opts.vertical ? O.el('div', { class: 'vwrap' }, [this.range]) : this.range;
      parts.insertBefore(r, this.box);
    }
    this.unitNode = parts.querySelector('.unit');
    this.node = parts;
    this.value = null;
  };
  O.NumberControl.prototype.normalise = function (v) {
    var o = this.opts;
    if (!isFinite(v)) v = this.value === null ? o.min : this.value;
    return O.round(O.clamp(v, o.min, o.max), o.decimals || 0);
  };
  O.NumberControl.prototype.commit = function (v) {
    v = this.normalise(v);
    this.show(v);
    this.opts.onChange(v);
  };
  O.NumberControl.prototype.show = function (v) {
    var text = O.fixed(v, this.opts.decimals || 0);
    if (this.value === v && this.box.value === text) return;
    this.value = v;
    if (document.activeElement !== this.box || this.box.value === '') this.box.value = text;
    if (this.range && this.range.value !== String(v)) this.range.value = v;
  };
  O.NumberControl.prototype.set = function (v) {
    var n = O.num(v);
    if (n !== null) this.show(this.normalise(n));
  };
  O.NumberControl.prototype.setLimits = function (min, max, step) {
    this.opts.min = min; this.opts.max = max; this.opts.step = step;
    [this.box, this.range].forEach(function (e) {
      if (e) { e.min = min; e.max = max; e.step = step; }
    });
  };

  /** On/off button (aria-pressed). opts: label, onLabel, className, onChange(0|1). */
  O.Toggle = function (opts) {
    var self = this;
    this.opts = opts;
    this.node = O.el('button', { type: 'button', class: 'toggle ' + (opts.className || ''),
      'aria-pressed': 'false', title: opts.title || opts.label });
    this.node.textContent = opts.label;
    this.node.addEventListener('click', function () {
      var v = self.value ? 0 : 1;
      self.set(v);
      opts.onChange(v);
    });
    this.value = 0;
  };
  O.Toggle.prototype.set = function (v) {
    var n = O.num(v);
    if (n === null) return;
    n = n ? 1 : 0;
    if (n === this.value && this.node.getAttribute('aria-pressed') === String(!!n)) return;
    this.value = n;
    this.node.setAttribute('aria-pressed', n ? 'true' : 'false');
    if (this.opts.onLabel) this.node.textContent = n ? this.opts.onLabel : this.opts.label;
  };

  /** Drop-down of names whose position is the value. opts: label, names, onChange(i). */
  O.Select = function (opts) {
    var self = this;
    this.sel = O.el('select', { class: 'sel', 'aria-label': opts.aria || opts.label || '' });
    opts.names.forEach(function (n, i) {
      self.sel.appendChild(O.el('option', { value: String(i), text: n }));
    });
    this.sel.addEventListener('change', function () {
      self.value = Number(self.sel.value);
      opts.onChange(self.value);
    });
    this.node = opts.label ? labelled(opts.label, this.sel) : this.sel;
    this.count = opts.names.length;
    this.value = 0;
  };
  O.Select.prototype.set = function (v) {
    var n = O.num(v);
    if (n === null || n < 0 || n >= this.count || Math.floor(n) !== n) return;
    if (this.value === n && this.sel.value === String(n)) return;
    this.value = n;
    this.sel.value = String(n);
  };

  /**
   * Level meter: a bar from -60 dB to 0 dB with the value under it, drawn on a canvas:
   * ten updates a second then cost no layout and no page repaint.
   */
  O.Meter = function (label, height) {
    this.h = height || 118;
    this.canvas = O.el('canvas', { class: 'meter', role: 'meter', 'aria-label': label, title: label,
      'aria-valuemin': '-60', 'aria-valuemax': '0', width: '40', height: String(this.h) });
    this.canvas.style.height = this.h + 'px';
    this.node = this.canvas;
    this.value = null;
    this.text = '-∞';
    this.draw(-100);
  };
  O.Meter.prototype.draw = function (db) {
    var c = this.canvas, g = c.getContext('2d');
    var w = 40, track = this.h - 16, frac = O.clamp((db + 60) / 60, 0, 1);
    g.clearRect(0, 0, w, this.h);
    g.fillStyle = '#0a0f14'; g.fillRect(14, 0, 12, track);
    g.strokeStyle = '#2f4050'; g.strokeRect(14.5, 0.5, 11, track - 1);
    if (!O.Meter.gradient || O.Meter.gradientH !== track) {
      O.Meter.gradient = g.createLinearGradient(0, track, 0, 0);
      O.Meter.gradient.addColorStop(0, '#2f9e44'); O.Meter.gradient.addColorStop(0.75, '#fab005');
      O.Meter.gradient.addColorStop(1, '#e03131'); O.Meter.gradientH = track;
    }
    g.fillStyle = O.Meter.gradient;
    var fill = Math.round((track - 2) * frac);
    g.fillRect(15, track - 1 - fill, 10, fill);
    g.fillStyle = '#a9bccd'; g.font = '11px Aptos, sans-serif'; g.textAlign = 'center';
    g.fillText(this.text, w / 2, this.h - 3);
  };
  O.Meter.prototype.set = function (v) {
    var n = O.num(v);
    if (n === null || n === this.value) return;
    this.value = n;
    this.text = n <= -99.9 ? '-∞' : O.fixed(n, 1);
    this.draw(n);
  };

  /** Button that runs a function. */
  O.button = function (text, onClick, cls, title) {
    return O.el('button', { type: 'button', class: 'btn ' + (cls || ''), title: title || text,
      onclick: onClick, text: text });
  };
})(window.Orvolo = window.Orvolo || {});
