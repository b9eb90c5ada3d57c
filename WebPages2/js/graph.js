/* Frequency-response graph: log frequency axis 10 Hz - 20 kHz, dB axis. */
(function (O) {
  'use strict';

  var F_MIN = 10, F_MAX = 20000, DB_MIN = -30, DB_MAX = 20;
  var FREQ_LINES = [10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
  var FREQS = O.frequencies(400);
  var PAD = { l: 40, r: 10, t: 10, b: 22 };

  function label(f) { return f >= 1000 ? (f / 1000) + 'k' : String(f); }

  function Graph(canvas) {
    var self = this;
    this.canvas = canvas;
    this.draws = 0;
    this.size = null;
    // The size is taken from the observer, not read while drawing: reading it would
    // force a layout of the whole page in the middle of a document update.
    if (window.ResizeObserver) {
      new ResizeObserver(function (entries) {
        var r = entries[0].contentRect;
        self.size = { w: r.width, h: r.height };
        if (self.last && r.width && r.height) self.draw(self.last);
      }).observe(canvas);
    }
  }

  /* True when the box has reported something of the channel's EQ. */
  function known(ch) {
    return ch.bandhpfEnable !== null || ch.bandlpfEnable !== null ||
      (ch.band || []).some(function (b) { return b.enable !== null; });
  }

  Graph.prototype.x = function (f) {
    var w = this.w - PAD.l - PAD.r;
    return PAD.l + w * (Math.log10(f) - Math.log10(F_MIN)) / (Math.log10(F_MAX) - Math.log10(F_MIN));
  };
  Graph.prototype.y = function (db) {
    var h = this.h - PAD.t - PAD.b;
    return PAD.t + h * (DB_MAX - O.clamp(db, DB_MIN - 5, DB_MAX + 5)) / (DB_MAX - DB_MIN);
  };

  /** Frequency and level under a point of the canvas (CSS pixels). */
  Graph.prototype.at = function (x, y) {
    var w = this.w - PAD.l - PAD.r, h = this.h - PAD.t - PAD.b;
    var lf = Math.log10(F_MIN) + (x - PAD.l) / w * (Math.log10(F_MAX) - Math.log10(F_MIN));
    return { f: Math.pow(10, lf), db: DB_MAX - (y - PAD.t) / h * (DB_MAX - DB_MIN) };
  };
  Graph.prototype.markerY = function (b) {
    return this.y(b.filter === 0 || b.filter === 1 || b.filter === 2 ? b.gain : 0);
  };
  /** Index of the enabled band whose marker is nearest to (x, y), within 12 pixels. */
  Graph.prototype.hit = function (ch, x, y) {
    var best = -1, dist = 144;
    for (var i = 0; i < (ch.band || []).length; i++) {
      var b = ch.band[i];
      if (!b.enable) continue;
      var dx = this.x(O.clamp(b.freq, F_MIN, F_MAX)) - x, dy = this.markerY(b) - y;
      if (dx * dx + dy * dy < dist) { dist = dx * dx + dy * dy; best = i; }
    }
    return best;
  };

  Graph.prototype.grid = function (g) {
    g.fillStyle = '#101820';
    g.fillRect(0, 0, this.w, this.h);
    g.strokeStyle = '#2c3a48';
    g.fillStyle = '#9fb3c8';
    g.font = '11px Aptos, sans-serif';
    g.lineWidth = 1;
    g.textAlign = 'center';
    var self = this;
    FREQ_LINES.forEach(function (f) {
      var x = Math.round(self.x(f)) + 0.5;
      g.beginPath(); g.moveTo(x, PAD.t); g.lineTo(x, self.h - PAD.b); g.stroke();
      g.fillText(label(f), x, self.h - 6);
    });
    g.textAlign = 'right';
    for (var db = DB_MIN; db <= DB_MAX; db += 10) {
      var y = Math.round(this.y(db)) + 0.5;
      g.strokeStyle = db === 0 ? '#56708a' : '#2c3a48';
      g.beginPath(); g.moveTo(PAD.l, y); g.lineTo(this.w - PAD.r, y); g.stroke();
      g.fillText(db + ' dB', PAD.l - 4, y + 4);
    }
  };

  Graph.prototype.line = function (g, pts, colour, width) {
    g.save();
    g.beginPath();
    g.rect(PAD.l, PAD.t, this.w - PAD.l - PAD.r, this.h - PAD.t - PAD.b);
    g.clip();
    g.strokeStyle = colour;
    g.lineWidth = width;
    g.beginPath();
    for (var i = 0; i < pts.length; i++) {
      var x = this.x(pts[i][0]), y = this.y(pts[i][1]);
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
    g.restore();
  };

  Graph.prototype.refPoints = function (curve) {
    var pts = [];
    for (var i = 0; i + 1 < (curve || []).length; i += 2) {
      var f = O.num(curve[i]), l = O.num(curve[i + 1]);
      if (f !== null && l !== null && f > 0) pts.push([f, l]);
    }
    return pts;
  };

  Graph.prototype.markers = function (g, ch) {
    var self = this;
    g.font = 'bold 11px Aptos, sans-serif';
    g.textAlign = 'center';
    (ch.band || []).forEach(function (b, i) {
      if (!b.enable) return;
      var x = self.x(O.clamp(b.freq, F_MIN, F_MAX));
      var y = self.markerY(b);
      g.fillStyle = '#ffb347';
      g.beginPath(); g.arc(x, y, 8, 0, 2 * Math.PI); g.fill();
      g.fillStyle = '#101820';
      g.fillText(String(i + 1), x, y + 4);
    });
  };

  /** Draws the response of channel ch and its reference curve. */
  Graph.prototype.draw = function (ch) {
    var c = this.canvas;
    var ratio = window.devicePixelRatio || 1;
    this.last = ch;
    if (!this.size) this.size = { w: c.clientWidth, h: c.clientHeight };
    if (!this.size.w || !this.size.h) return; // hidden: drawn when it shows
    this.w = this.size.w;
    this.h = this.size.h;
    if (c.width !== Math.round(this.w * ratio)) c.width = Math.round(this.w * ratio);
    if (c.height !== Math.round(this.h * ratio)) c.height = Math.round(this.h * ratio);
    var g = c.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.grid(g);
    var ref = this.refPoints(ch.refCurve);
    if (ref.length) this.line(g, ref, '#c879ff', 1.5);
    if (!known(ch)) {
      g.fillStyle = '#9fb3c8'; g.textAlign = 'center'; g.font = '13px Aptos, sans-serif';
      g.fillText('No EQ read from the box yet', this.w / 2, this.h / 2);
      this.draws++;
      return;
    }
    var resp = O.channelResponse(ch, FREQS);
    this.line(g, FREQS.map(function (f, i) { return [f, resp[i]]; }), '#4fd1c5', 2.5);
    this.markers(g, ch);
    this.draws++;
  };

  O.Graph = Graph;
})(window.Orvolo = window.Orvolo || {});
