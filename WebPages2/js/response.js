/* Magnitude response of the PEQ bands (RBJ biquads) and of the crossover filters. */
(function (O) {
  'use strict';

  var FS = 48000; // sample rate the biquads are designed for

  /** RBJ cookbook coefficients {b0,b1,b2,a0,a1,a2}, or null for a flat band. */
  function biquad(type, f0, gainDb, q) {
    var A = Math.pow(10, gainDb / 40);
    var w0 = 2 * Math.PI * Math.min(f0, FS * 0.499) / FS;
    var cs = Math.cos(w0), sn = Math.sin(w0);
    var alpha = sn / (2 * q);
    var sq = 2 * Math.sqrt(A) * alpha;
    switch (type) {
      case 0: return [1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A];
      case 1: return [A * ((A + 1) + (A - 1) * cs + sq), -2 * A * ((A - 1) + (A + 1) * cs),
        A * ((A + 1) + (A - 1) * cs - sq), (A + 1) - (A - 1) * cs + sq,
        2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - sq];
      case 2: return [A * ((A + 1) - (A - 1) * cs + sq), 2 * A * ((A - 1) - (A + 1) * cs),
        A * ((A + 1) - (A - 1) * cs - sq), (A + 1) + (A - 1) * cs + sq,
        -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - sq];
      case 3: return [1, -2 * cs, 1, 1 + alpha, -2 * cs, 1 - alpha];
      case 4: return [(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha];
      case 5: return [(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha];
      default: return null;
    }
  }

  function biquadDb(c, f) {
    var w = 2 * Math.PI * f / FS;
    var c1 = Math.cos(w), s1 = Math.sin(w), c2 = Math.cos(2 * w), s2 = Math.sin(2 * w);
    var nr = c[0] + c[1] * c1 + c[2] * c2, ni = -(c[1] * s1 + c[2] * s2);
    var dr = c[3] + c[4] * c1 + c[5] * c2, di = -(c[4] * s1 + c[5] * s2);
    var mag2 = (nr * nr + ni * ni) / (dr * dr + di * di);
    return 10 * Math.log10(Math.max(mag2, 1e-20));
  }

  /* Bessel polynomial coefficients and the factor that puts -3 dB at the corner. */
  function besselCoeffs(n) {
    var fact = function (k) { var r = 1; for (var i = 2; i <= k; i++) r *= i; return r; };
    var a = [];
    for (var k = 0; k <= n; k++) a.push(fact(2 * n - k) / (Math.pow(2, n - k) * fact(k) * fact(n - k)));
    return a;
  }
  var BESSEL_NORM = { 2: 1.3617, 3: 1.7557, 4: 2.1139, 6: 2.7034, 8: 3.1796 };

  function besselDb(order, x) {
    // |theta(0) / theta(j*w)| with w = x * norm
    var a = besselCoeffs(order);
    var w = x * BESSEL_NORM[order];
    var re = 0, im = 0, pr = 1, pi = 0;
    for (var k = 0; k <= order; k++) {
      re += a[k] * pr; im += a[k] * pi;
      var t = -pi * w; pi = pr * w; pr = t; // multiply by j*w
    }
    return 20 * Math.log10(a[0] / Math.sqrt(re * re + im * im));
  }
  function butterDb(order, x) {
    return -10 * Math.log10(1 + Math.pow(x, 2 * order));
  }

  /* slope index -> [family, order]; LR is a Butterworth of half the order, squared */
  var SLOPES = [['bw', 1], ['bw', 2], ['bw', 3], ['bw', 4], ['bw', 6], ['bw', 8],
    ['bs', 2], ['bs', 3], ['bs', 4], ['bs', 6], ['bs', 8], ['lr', 2], ['lr', 4], ['lr', 8]];

  /** Level in dB of a low-pass (x = f/fc) or high-pass (x = fc/f) of the given slope. */
  O.crossoverDb = function (slope, x) {
    var s = SLOPES[slope] || SLOPES[12];
    if (s[0] === 'bw') return butterDb(s[1], x);
    if (s[0] === 'bs') return besselDb(s[1], x);
    return 2 * butterDb(s[1] / 2, x);
  };

  O.bandCoeffs = function (band) {
    if (!band || !band.enable || band.freq === null || band.gain === null || band.filter === null) return null;
    var q = O.clamp(Number(band.q) || 0.7, 0.1, 20);
    return biquad(Number(band.filter), Number(band.freq), Number(band.gain), q);
  };

  /** Log-spaced frequencies from 10 Hz to 20 kHz. */
  O.frequencies = function (count) {
    var out = [];
    var lo = Math.log10(10), hi = Math.log10(20000);
    for (var i = 0; i < count; i++) out.push(Math.pow(10, lo + (hi - lo) * i / (count - 1)));
    return out;
  };

  /** Total level in dB of a channel's EQ and crossovers at each frequency. */
  O.channelResponse = function (ch, freqs) {
    var coeffs = [];
    if (!ch.bypassEQ) {
      (ch.band || []).forEach(function (b) { var c = O.bandCoeffs(b); if (c) coeffs.push(c); });
    }
    return freqs.map(function (f) {
      var db = 0;
      for (var i = 0; i < coeffs.length; i++) db += biquadDb(coeffs[i], f);
      if (ch.bandhpfEnable && ch.bandhpfFreq) db += O.crossoverDb(ch.bandhpfRolloff, ch.bandhpfFreq / f);
      if (ch.bandlpfEnable && ch.bandlpfFreq) db += O.crossoverDb(ch.bandlpfRolloff, f / ch.bandlpfFreq);
      return db;
    });
  };
  O.biquadDb = biquadDb;
})(window.Orvolo = window.Orvolo || {});
