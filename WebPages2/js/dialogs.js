/*
 * The page's own question box. Cancel is the default: it has the focus when the box opens,
 * so Enter or Esc leave everything as it was; only a click on (or Tab to) the action goes on.
 */
(function (O) {
  'use strict';

  var open = null;

  /** opts: title, text, yes (the action's words), danger; onYes runs when the user confirms. */
  O.ask = function (opts, onYes) {
    O.closeQuestion();
    var before = document.activeElement;
    var titleId = 'ask-title', textId = 'ask-text';
    var yes = O.el('button', { type: 'button', class: 'btn' + (opts.danger ? ' danger' : ''), text: opts.yes });
    var no = O.el('button', { type: 'button', class: 'btn default', text: 'Cancel' });
    var box = O.el('div', { class: 'overlay-box ask', role: 'alertdialog', 'aria-modal': 'true',
      'aria-labelledby': titleId, 'aria-describedby': textId }, [
      O.el('h2', { id: titleId, text: opts.title }),
      O.el('p', { id: textId, class: 'ask-text', text: opts.text }),
      O.el('div', { class: 'ask-buttons' }, [yes, no])]);
    var node = O.el('div', { class: 'overlay question' }, [box]);
    var close = function (confirmed) {
      if (open !== handle) return;
      open = null;
      node.remove();
      if (before && before.focus && document.contains(before)) before.focus();
      if (confirmed) onYes();
    };
    var handle = { node: node, close: close };
    yes.addEventListener('click', function () { close(true); });
    no.addEventListener('click', function () { close(false); });
    node.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape') { ev.preventDefault(); close(false); }
      else if (ev.key === 'Tab') { // keep the focus inside the box
        ev.preventDefault();
        (document.activeElement === yes ? no : yes).focus();
      }
    });
    node.addEventListener('pointerdown', function (ev) { if (ev.target === node) ev.preventDefault(); });
    document.body.appendChild(node);
    open = handle;
    no.focus();
    return handle;
  };

  /** Closes an open question as if the user had cancelled it. */
  O.closeQuestion = function () {
    if (open) open.close(false);
  };
  O.questionOpen = function () { return !!open; };
})(window.Orvolo = window.Orvolo || {});
