/* Shared constants, value helpers and the percent-encoding used in requests. */
(function (O) {
  'use strict';

  O.SOURCES = ['Analog', 'Optical', 'USB', 'Bluetooth'];
  O.DRIVERS = ['Full range/none', 'Subwoofer', 'Woofer', 'Midrange', 'Tweeter'];
  O.FILTER_TYPES = ['Peak', 'High Shelf', 'Low Shelf', 'Notch', 'Low Pass', 'High Pass'];
  O.FILTER_TYPE_COUNT = 11; // 6..10 are box-specific types without a name
  /* Limiter attack and release are steps of the box's own time tables; 0 is the fastest. */
  O.LIMITER_STEPS = ['0 fastest', '1', '2', '3', '4', '5 slowest'];
  O.SLOPES = ['BW -6dB/Oct', 'BW -12dB/Oct', 'BW -18dB/Oct', 'BW -24dB/Oct', 'BW -36dB/Oct',
    'BW -48dB/Oct', 'BS -12dB/Oct', 'BS -18dB/Oct', 'BS -24dB/Oct', 'BS -36dB/Oct',
    'BS -48dB/Oct', 'LR -12dB/Oct', 'LR -24dB/Oct', 'LR -48dB/Oct'];
  O.SUPERBASS_FREQS = [20, 25, 32, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500];
  O.DELAY_UNITS = ['ms', 'cm', 'inch'];
  O.MS_TO_CM = 34.3;
  O.MS_TO_INCH = 34.3 / 2.54;
  O.MAX_DELAY_MS = 10;
  O.NAME_MAX_BYTES = 16;
  O.BAND_COUNT = 8;
  O.INPUT_COUNT = 4;
  O.PRESET_COUNT = 6;

  O.filterTypeName = function (t) {
    return t < O.FILTER_TYPES.length ? O.FILTER_TYPES[t] : 'Filter type ' + t;
  };

  O.msToUnit = function (ms, unit) {
    if (unit === 1) return ms * O.MS_TO_CM;
    if (unit === 2) return ms * O.MS_TO_INCH;
    return ms;
  };
  O.unitToMs = function (v, unit) {
    if (unit === 1) return v / O.MS_TO_CM;
    if (unit === 2) return v / O.MS_TO_INCH;
    return v;
  };
  /*
   * The box keeps a delay in whole microseconds: 0.001 ms, 0.0343 cm, 0.0135 inch. A delay is
   * shown with the decimals that this step needs and no more ("343.00 cm", not "343.000 cm").
   */
  O.DELAY_DECIMALS = [3, 2, 2];
  O.delayDecimals = function (unit) { return O.DELAY_DECIMALS[unit] === undefined ? 3 : O.DELAY_DECIMALS[unit]; };
  /** The delay in a unit that the box keeps for v (in that unit): the nearest whole microsecond. */
  O.snapDelay = function (v, unit) {
    return O.msToUnit(O.round(O.unitToMs(v, unit), 3), unit);
  };
  O.maxDelay = function (unit) {
    return O.round(O.msToUnit(O.MAX_DELAY_MS, unit), 3);
  };

  O.round = function (v, decimals) {
    var f = Math.pow(10, decimals);
    return Math.round(v * f) / f;
  };
  O.clamp = function (v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  };
  /** Reads a number from a document value; null when it is not one. */
  O.num = function (v) {
    if (typeof v === 'boolean') return v ? 1 : 0;
    if (typeof v === 'number') return isFinite(v) ? v : null;
    if (typeof v === 'string' && v.trim() !== '') {
      var n = Number(v);
      return isFinite(n) ? n : null;
    }
    return null;
  };
  /** Text form of a value with a fixed number of decimals, without "-0". */
  O.fixed = function (v, decimals) {
    var s = Number(v).toFixed(decimals);
    return /^-0(\.0*)?$/.test(s) ? s.slice(1) : s;
  };

  /* Characters the program's url_decode restores, in its order. */
  O.URL_CODES = [
    ['%7B', '{'], ['%7D', '}'], ['%22', '"'], ['%3A', ':'], ['%2C', ','], ['%5B', '['],
    ['%5D', ']'], ['%20', ' '], ['%2F', '/'], ['%3F', '?'], ['%3D', '='], ['%26', '&'],
    ['%25', '%'], ['%23', '#'], ['%2B', '+'], ['%24', '$'], ['%40', '@'], ['%3B', ';'],
    ['%3C', '<'], ['%3E', '>'], ['%5C', '\\'], ['%5E', '^'], ['%60', '`'], ['%7C', '|']];
  var ENCODE = {};
  O.URL_CODES.forEach(function (p) { ENCODE[p[1]] = p[0]; });

  /** Percent-encodes exactly the characters of the decode table; all else stays raw. */
  O.urlEncode = function (text) {
    var out = '';
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      out += Object.prototype.hasOwnProperty.call(ENCODE, c) ? ENCODE[c] : c;
    }
    return out;
  };
  /** The program's decoding of a document: each code replaced in table order over the whole text. */
  O.urlDecode = function (text) {
    if (!text) return text;
    O.URL_CODES.forEach(function (p) { text = text.split(p[0]).join(p[1]); });
    return text;
  };
  var DECODE = {};
  O.URL_CODES.forEach(function (p) { DECODE[p[0]] = p[1]; });
  /**
   * The program's decoding of a channel name: one pass from left to right, each code of the
   * table decoded once, so a decoded '%' never joins the characters after it into a new code.
   */
  O.urlDecodeOnce = function (text) {
    return String(text).replace(/%[0-9A-F]{2}/g, function (code) {
      return Object.prototype.hasOwnProperty.call(DECODE, code) ? DECODE[code] : code;
    });
  };
  /** True when a channel name survives urlEncode followed by the program's decoding. */
  O.roundTrips = function (text) {
    return O.urlDecodeOnce(O.urlEncode(text)) === text;
  };
  /**
   * Encodes a JSON document for dump= and autoeq_apply=. A '%' can only stand inside
   * a JSON string, so it is written as the JSON escape \u0025: the decoder then never
   * sees a literal '%' that could join the following characters into another code.
   */
  O.encodeDocument = function (jsonText) {
    return O.urlEncode(jsonText.split('%').join('\\u0025'));
  };

  O.utf8Bytes = function (text) {
    return new TextEncoder().encode(text).length;
  };
})(window.Orvolo = window.Orvolo || {});
