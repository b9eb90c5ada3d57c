/*
 * Volume fader with a dB law: the upper half of its travel covers 0 to -20 dB, where a
 * tuner works, and the rest reaches down to the bottom of the range.
 *
 * Drag moves it (with Shift held, ten times finer); a click on the track jumps there;
 * the wheel steps 1 dB (0.1 dB with Shift); a double-click opens the value for typing.
 * The fader is a pointer control only: the number field beside it is the keyboard control.
 * The wheel moves a fader only while it has the focus (a click on it gives its field the
 * focus) or with Alt held: otherwise it scrolls the page, so a fader passing under the
 * pointer while the user scrolls keeps its level.
 */
(function (O) {
  'use strict';

  /** Positions (0 bottom or left, 1 top or right) and the values they stand for. */
  O.VOLUME_LAW = function (min) {
    return min <= -40 ? [[0, min], [0.25, -40], [0.5, -20], [1, 0]] : [[0, min], [1, 0]];
  };

  function valueAt(points, p) {
    for (var i = 1; i < points.length; i++) {
      var a = points[i - 1], b = points[i];
      if (p <= b[0] || i === points.length - 1) {
        return a[1] + (b[1] - a[1]) * (O.clamp(p, a[0], b[0]) - a[0]) / (b[0] - a[0]);
      }
    }
    return points[0][1];
  }
  function positionOf(points, v) {
    for (var i = 1; i < points.length; i++) {
      var a = points[i - 1], b = points[i];
      if (v <= b[1] || i === points.length - 1) {
        return a[0] + (b[0] - a[0]) * (O.clamp(v, a[1], b[1]) - a[1]) / (b[1] - a[1]);
      }
    }
    return 0;
  }

  /** opts: min, max, decimals, points, vertical, need, label, onChange(v), onType(), field (its number field). */
  O.Fader = function (opts) {
    var self = this;
    this.opts = opts;
    this.points = opts.points || [[0, opts.min], [1, opts.max]];
    this.vertical = !!opts.vertical;
    this.fill = O.el('div', { class: 'volfader-fill' });
    this.thumb = O.el('div', { class: 'volfader-thumb' });
    this.track = O.el('div', { class: 'volfader-track' }, [this.fill, this.thumb]);
    this.node = O.el('div', { class: 'volfader empty ' + (this.vertical ? 'vertical' : 'horizontal'),
      'aria-hidden': 'true', 'data-need': opts.need || null,
      title: (opts.label ? opts.label + ': ' : '') + 'drag (Shift: fine); after a click the wheel steps 1 dB (Shift: 0.1 dB); double-click to type'
    }, [this.track]);
    [-40, -20, -10, 0].forEach(function (v) {
      if (v < opts.min || v > opts.max) return;
      var tick = O.el('i', { class: 'volfader-tick' + (v === 0 ? ' zero' : '') });
      tick.style[self.vertical ? 'bottom' : 'left'] = (100 * positionOf(self.points, v)) + '%';
      self.track.insertBefore(tick, self.thumb);
    });
    this.value = null;
    this.pos = 0;
    this.drag = null;
    this.node.addEventListener('pointerdown', function (ev) { self.down(ev); });
    this.node.addEventListener('pointermove', function (ev) { self.move(ev); });
    this.node.addEventListener('pointerup', function () { self.drag = null; });
    this.node.addEventListener('pointercancel', function () { self.drag = null; });
    this.node.addEventListener('wheel', function (ev) { self.wheel(ev); }, { passive: false });
    this.node.addEventListener('dblclick', function (ev) {
      ev.preventDefault();
      if (self.usable() && opts.onType) opts.onType();
    });
  };

  O.Fader.prototype.usable = function () { return !this.node.classList.contains('disabled'); };
  O.Fader.prototype.valueAt = function (p) { return valueAt(this.points, p); };
  O.Fader.prototype.positionOf = function (v) { return positionOf(this.points, v); };

  /** Where along the track a pointer is, 0 to 1. */
  O.Fader.prototype.at = function (ev, r) {
    return this.vertical ? (r.bottom - ev.clientY) / r.height : (ev.clientX - r.left) / r.width;
  };

  /** True when the wheel is meant for this fader rather than for the page. */
  O.Fader.prototype.focused = function (ev) {
    var f = this.opts.field, a = document.activeElement;
    return !!(ev && ev.altKey) || a === this.node || (!!f && a === f);
  };

  O.Fader.prototype.down = function (ev) {
    if (!this.usable() || ev.button !== 0) return;
    ev.preventDefault();
    // The fader takes the focus through its field: the wheel and the arrow keys then act on it.
    if (this.opts.field && document.activeElement !== this.opts.field) this.opts.field.focus({ preventScroll: true });
    var r = this.track.getBoundingClientRect();
    this.node.setPointerCapture(ev.pointerId);
    this.drag = { r: r, last: this.vertical ? ev.clientY : ev.clientX };
    if (ev.target !== this.thumb || this.value === null) this.moveTo(O.clamp(this.at(ev, r), 0, 1));
  };

  O.Fader.prototype.move = function (ev) {
    if (!this.drag) return;
    var c = this.vertical ? ev.clientY : ev.clientX, d = this.drag;
    var delta = (this.vertical ? d.last - c : c - d.last) / (this.vertical ? d.r.height : d.r.width);
    d.last = c;
    if (delta) this.moveTo(O.clamp(this.pos + delta * (ev.shiftKey ? 0.1 : 1), 0, 1));
  };

  O.Fader.prototype.wheel = function (ev) {
    if (!this.usable() || !this.focused(ev)) return; // the page scrolls
    // Chromium turns Shift + wheel into a sideways scroll: its amount is then in deltaX.
    var d = ev.deltaY || ev.deltaX;
    if (!d) return;
    ev.preventDefault();
    var step = ev.shiftKey ? 0.1 : 1, v = this.value === null ? this.opts.max : this.value;
    this.emit(O.clamp(v + (d < 0 ? step : -step), this.opts.min, this.opts.max));
    this.place(this.positionOf(this.value));
  };

  /** Follows the pointer: the position stays fractional so that fine moves add up. */
  O.Fader.prototype.moveTo = function (p) {
    this.place(p);
    this.emit(this.valueAt(p));
  };
  O.Fader.prototype.emit = function (v) {
    v = O.round(v, this.opts.decimals);
    if (v === this.value) return;
    this.value = v;
    this.opts.onChange(v);
  };

  O.Fader.prototype.place = function (p) {
    this.pos = p;
    var pct = (100 * p) + '%';
    this.node.classList.remove('empty');
    if (this.vertical) { this.thumb.style.bottom = pct; this.fill.style.height = pct; }
    else { this.thumb.style.left = pct; this.fill.style.width = pct; }
  };

  /** Shows a value (null: none) without reporting it. */
  O.Fader.prototype.set = function (v) {
    if (v === null) {
      this.value = null;
      this.node.classList.add('empty');
      return;
    }
    if (this.drag && v === this.value) return; // the value this drag has just made
    this.value = v;
    this.place(this.positionOf(v));
  };
})(window.Orvolo = window.Orvolo || {});
