/* The page application: state, controls and what a user change does. */
(function (O) {
  'use strict';

  function App(outputs, modelName) {
    this.state = O.createState(outputs);
    this.modelName = modelName;
    this.controls = {};
  }

  /** Channels that the box changes together with channel n for a group-wide key. */
  App.prototype.groupMates = function (n) {
    var g = this.state.channels[n].group;
    var out = [];
    if (!(g > 0)) return out;
    this.state.channels.forEach(function (ch, i) { if (i !== n && ch.group === g) out.push(i); });
    return out;
  };

  App.prototype.groupOf = function (n) {
    var ch = this.state.channels[n];
    return ch ? ch.group : 0;
  };

  App.prototype.sendChannel = function (n, key, value, text) {
    var self = this;
    var targets = [n].concat(O.GROUP_KEYS[key] ? this.groupMates(n) : []);
    targets.forEach(function (i) {
      self.state.channels[i][key] = value;
      if (i !== n) self.channelControls[i][key].set(value);
    });
    O.requests.set('channel-' + n + '-' + key, text);
    if (key === 'group' || key === 'driver') this.markGroups();
    if (targets.indexOf(this.state.selected) >= 0 && (key === 'bypassEQ' || key === 'chname')) O.showEq(this);
  };

  /*
   * A band or filter frame carries every value of its band (or filter), and the box gives
   * all of them to each channel of the group. The program fills the values that a request
   * does not name from its copy of channel n, which a change made through a group mate has
   * left behind. So for a grouped channel the page sends the whole band (or filter), and
   * shows the mates what the box now holds.
   */
  var BAND_KEYS = ['gain', 'freq', 'q', 'filter', 'enable'];

  function bandText(key, v) { return key === 'gain' || key === 'q' ? O.fixed(v, 1) : String(v); }

  App.prototype.sendBand = function (n, b, key, value, text) {
    var self = this, band = this.state.channels[n].band[b], mates = this.groupMates(n);
    band[key] = value;
    mates.forEach(function (i) {
      var to = self.state.channels[i].band[b];
      BAND_KEYS.forEach(function (k) { to[k] = band[k]; });
    });
    var prefix = 'channel-' + n + '-band-' + b + '-';
    O.requests.set(prefix + key, text);
    if (mates.length) {
      BAND_KEYS.forEach(function (k) {
        if (k !== key && band[k] !== null) O.requests.set(prefix + k, bandText(k, band[k]));
      });
    }
    this.graph.draw(this.state.channels[this.state.selected]);
  };

  App.prototype.sendFilter = function (n, key, value) {
    var self = this, ch = this.state.channels[n], mates = this.groupMates(n);
    var kind = key.indexOf('bandlpf') === 0 ? 'bandlpf' : 'bandhpf';
    var keys = [kind + 'Enable', kind + 'Freq', kind + 'Rolloff'];
    ch[key] = value;
    mates.forEach(function (i) { keys.forEach(function (k) { self.state.channels[i][k] = ch[k]; }); });
    O.requests.set('channel-' + n + '-' + key, value);
    if (mates.length) {
      keys.forEach(function (k) { if (k !== key && ch[k] !== null) O.requests.set('channel-' + n + '-' + k, ch[k]); });
    }
    this.graph.draw(this.state.channels[this.state.selected]);
  };

  App.prototype.select = function (n) {
    if (!(n >= 0 && n < this.state.outputs)) return;
    this.state.selected = n;
    var strips = document.querySelectorAll('.strip[data-ch]');
    for (var i = 0; i < strips.length; i++) {
      strips[i].classList.toggle('selected', Number(strips[i].getAttribute('data-ch')) === n);
    }
    O.showEq(this);
  };

  /** Shows every delay in another unit; the values keep their length in time. */
  App.prototype.setDelayUnit = function (unit) {
    var old = this.state.DelayUnit;
    if (old === unit) return;
    this.state.DelayUnit = unit;
    var max = O.maxDelay(unit);
    this.controls.DelayUnit.set(unit);
    this.state.channels.forEach(function (ch, n) {
      if (ch.Delay !== null && old !== null) {
        ch.Delay = O.clamp(O.round(O.msToUnit(O.unitToMs(ch.Delay, old), unit), 3), 0, max);
      }
      var c = this.channelControls[n].Delay;
      var decimals = O.delayDecimals(unit);
      c.setLimits(0, max, Math.pow(10, -decimals), decimals);
      c.unitNode.textContent = O.DELAY_UNITS[unit];
      c.set(ch.Delay);
    }, this);
  };
  App.prototype.changeDelayUnit = App.prototype.setDelayUnit;

  /** Marks channels that share a group, so the user sees what moves together. */
  App.prototype.markGroups = function () {
    var strips = document.querySelectorAll('.strip[data-ch]'), s = this.state;
    for (var i = 0; i < strips.length; i++) {
      var g = s.channels[i].group, label = O.groupLabel(s, i);
      var cls = 'strip' + (g > 0 ? ' group-' + g : '') + (i === s.selected ? ' selected' : '');
      if (strips[i].className !== cls) strips[i].className = cls;
      // Neighbours of one group are joined by their tags into one bar: "OUT 1 + OUT 2".
      var tag = this.channelControls[i].groupTag;
      var joinPrev = !!label && i > 0 && s.channels[i - 1].group === g;
      var joinNext = !!label && i + 1 < s.outputs && s.channels[i + 1].group === g;
      tag.hidden = !label;
      // One name on a joined bar: the first tag of a run carries it, the others are read out only.
      tag.textContent = joinPrev ? '\u00a0' : label;
      tag.setAttribute('aria-label', label);
      tag.title = O.groupTitle(s, i);
      tag.className = 'group-tag' + (g > 0 ? ' g' + g : '') + (joinPrev ? ' join-prev' : '') + (joinNext ? ' join-next' : '');
    }
    if (this.eqGroup) O.showEqGroup(this);
  };

  App.prototype.notify = function (text, kind) { O.notify(this, text, kind); };

  /*
   * On a short screen the page shows one section at a time (see main.css): the output strips,
   * or the EQ with bass and auto-EQ. On a tall one both show and the tabs are hidden.
   */
  App.prototype.showTab = function (name) {
    this.tab = name;
    document.body.setAttribute('data-tab', name);
    Object.keys(this.tabs).forEach(function (k) {
      this.tabs[k].setAttribute('aria-selected', k === name ? 'true' : 'false');
      this.tabs[k].tabIndex = k === name ? 0 : -1;
    }, this);
  };
  App.prototype.tabbed = function () {
    return !!this.tabs && getComputedStyle(this.tabs.outputs.parentNode).display !== 'none';
  };

  /** Shows the whole state again in every control. */
  App.prototype.refreshAll = function () {
    var s = this.state, self = this;
    ['srcSel', 'masterVol', 'masterMute', 'DelayUnit', 'lockBLE', 'testsignal', 'dBassEnable', 'dBassBoost',
      'dBassFreq', 'dBassThHi', 'dBassThLow', 'dBassTC', 'sBassEnable', 'sBassXovFreq', 'sBassGain',
      'sBassEffect'].forEach(function (k) { self.controls[k].set(s[k]); });
    s.channels.forEach(function (ch, n) { O.showChannel(self, n); });
    this.markGroups();
    O.showEq(this);
  };

  /** "OUT 3 (Sub L)", or "OUT 3" while its name is not known. */
  O.outputName = function (app, n) {
    var name = app.state.channels[n] && app.state.channels[n].chname;
    return 'OUT ' + (n + 1) + (name ? ' (' + name + ')' : '');
  };

  O.App = App;
})(window.Orvolo = window.Orvolo || {});
