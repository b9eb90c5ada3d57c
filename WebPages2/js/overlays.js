/* Loading mask, preset and EQ progress overlays, and short notices. */
(function (O) {
  'use strict';

  function overlay(cls, title) {
    var bar = O.el('div', { class: 'bar-fill' });
    var msg = O.el('p', { class: 'overlay-msg', role: 'status', 'aria-live': 'polite', text: title });
    var pct = O.el('span', { class: 'pct', text: '' });
    var box = O.el('div', { class: 'overlay-box' }, [msg, O.el('div', { class: 'bar' }, [bar]), pct]);
    var node = O.el('div', { class: 'overlay ' + cls, hidden: 'hidden' }, [box]);
    return { node: node, bar: bar, msg: msg, pct: pct, title: title };
  }

  function setPct(o, v) {
    var n = O.clamp(O.num(v) || 0, 0, 100);
    o.bar.style.width = n + '%';
    o.pct.textContent = Math.round(n) + ' %';
  }

  O.buildOverlays = function (app) {
    var mask = app.mask = overlay('mask', 'Loading…');
    mask.node.querySelector('.bar').replaceWith(O.el('div', { class: 'spinner' }));
    app.presetOverlay = overlay('progress', 'Applying settings…');
    app.eqOverlay = overlay('progress', 'Applying auto-EQ…');
    app.notice = O.el('div', { class: 'notice', role: 'status', 'aria-live': 'polite', hidden: 'hidden' });
    return [mask.node, app.presetOverlay.node, app.eqOverlay.node, app.notice];
  };

  O.overlays = {
    showMask: function (app, text) {
      app.mask.msg.textContent = text || app.mask.title;
      app.mask.node.hidden = false;
      O.requests.hold(true);
    },
    hideMask: function (app) {
      app.mask.node.hidden = true;
      O.requests.hold(false);
    },
    show: function (o) { setPct(o, 0); o.msg.textContent = o.title; o.node.hidden = false; },
    hide: function (o) { o.node.hidden = true; },
    progress: setPct,
    message: function (o, text) { o.msg.textContent = String(text); }
  };

  /**
   * A one-line notice at the bottom of the page for a few seconds; it never blocks.
   * kind 'error' shows a failure (longer, in red). A newer notice replaces an older one.
   */
  O.notify = function (app, text, kind) {
    var n = app.notice, error = kind === 'error';
    text = String(text === undefined || text === null ? '' : text).replace(/\s+/g, ' ').trim();
    n.textContent = text;
    n.title = text;
    n.className = 'notice' + (error ? ' error' : '');
    n.setAttribute('role', error ? 'alert' : 'status');
    n.hidden = !text;
    clearTimeout(app.noticeTimer);
    app.noticeTimer = setTimeout(function () { n.hidden = true; }, error ? 7000 : 4000);
  };
})(window.Orvolo = window.Orvolo || {});
