/*
 * Pending changes and the reply of getData().
 *
 * A control sets its key; a later move of the same control replaces the value, so one
 * poll carries only the latest one. Standalone requests (buttons such as wizard=1 or
 * dump=...) are answered alone, one per poll, after the pending changes, because the
 * program looks only at the flag of such a reply and drops the rest of it.
 *
 * The box changes a whole group with one frame, and the program keeps only the first
 * item of a group for Vol, Mute, bypassEQ, a band or a filter in one reply. An item of
 * another channel of the same group is therefore held for the next poll instead of
 * being lost. Several parameters of one band travel together (the frame carries all of
 * them), but the program remembers only the first one, so the others are sent again on
 * the next poll to keep its copy of the band in step.
 *
 * While the box is away the program drops every request that needs it. Changes are
 * therefore kept until the box is back; only requests that need no box (help, firmware,
 * saving a file, reference curves) go out meanwhile. Buttons that would open a window for
 * the box are forgotten when it goes away, so no window pops up long after the click.
 */
(function (O) {
  'use strict';

  var params = new Map();
  var commands = [];
  var flags = [];
  var held = false;

  var CHANNEL_KEY = /^channel-(\d+)-([A-Za-z]+)(?:-(\d+))?/;

  function markOf(key, groupOf) {
    var m = CHANNEL_KEY.exec(key);
    if (!m) return null;
    var ch = Number(m[1]);
    var k = m[2];
    var g = groupOf(ch);
    var owner = g > 0 ? 'g' + g : 'c' + ch;
    if (k === 'band') return { mark: owner + ':band' + m[3], ch: ch, band: true };
    if (k.indexOf('bandlpf') === 0) return { mark: owner + ':lpf', ch: ch };
    if (k.indexOf('bandhpf') === 0) return { mark: owner + ':hpf', ch: ch };
    if (g > 0 && (k === 'Vol' || k === 'Mute' || k === 'bypassEQ')) {
      return { mark: owner + ':' + k, ch: ch };
    }
    return null;
  }

  function takeParams(groupOf) {
    var out = [];
    var keep = new Map();
    var resend = new Map();
    var owners = {};
    params.forEach(function (value, key) {
      var info = markOf(key, groupOf);
      if (info) {
        if (info.mark in owners && owners[info.mark].ch !== info.ch) {
          keep.set(key, value);
          return;
        }
        if (info.mark in owners && info.band) resend.set(key, value);
        if (!(info.mark in owners)) owners[info.mark] = { ch: info.ch };
      }
      out.push(key + '=' + value);
    });
    params = keep;
    resend.forEach(function (v, k) { if (!params.has(k)) params.set(k, v); });
    return out;
  }

  O.requests = {
    /** Queues key=value; value must already be safe for a request string. */
    set: function (key, value) {
      params.delete(key);
      params.set(key, String(value));
    },
    /** Queues an item that is never merged with another (e.g. a read request). */
    command: function (item) { commands.push(item); },
    /**
     * Queues a request (text, or a function giving it when sent) answered on its own;
     * free: it needs no box.
     */
    flag: function (text, name, free) {
      var key = name || text;
      if (flags.some(function (f) { return f.key === key; })) return; // pressed twice
      flags.push({ key: key, text: text, free: !!free });
    },
    /** Forgets the buttons pressed for the box, which has gone away. */
    dropBoxRequests: function () {
      flags = flags.filter(function (f) { return f.free; });
    },
    isPending: function (key) { return params.has(key); },
    /** The text of a change not yet sent, or undefined. */
    pendingValue: function (key) { return params.get(key); },
    /** Number of changes not yet sent. */
    pendingCount: function () { return params.size; },
    /** The keys of the changes not yet sent, in order. */
    pendingKeys: function () { return Array.from(params.keys()); },
    hold: function (on) { held = !!on; },
    isHeld: function () { return held; },
    clear: function () { params.clear(); commands = []; flags = []; },
    /** Builds the reply of one poll and removes what it carries; connected: the box is there. */
    take: function (groupOf, connected) {
      if (held) return '';
      if (connected && (params.size || commands.length)) {
        var items = takeParams(groupOf).concat(commands);
        commands = [];
        return items.join('&');
      }
      var i = 0;
      while (i < flags.length && !connected && !flags[i].free) i++;
      if (i >= flags.length) return '';
      var f = flags.splice(i, 1)[0].text;
      return typeof f === 'function' ? f() : f;
    }
  };
})(window.Orvolo = window.Orvolo || {});
