// The player's keys and fullscreen, as in every player: Space pauses and
// plays, Left/Right seek 5 s (with Shift 30 s), Up/Down change the volume,
// M mutes, C steps through the subtitles (and off), A through the sound
// tracks (player.js keeps the menus), F or Enter toggles fullscreen, Esc leaves it (a double-click on
// the picture and the video's fullscreen button toggle it too). A short note
// on the picture says what a key did; the video and its note share one box,
// #stage.
(function () {
  'use strict';
  var v = document.getElementById('player');
  if (!v) return;
  var stage = document.createElement('div');
  stage.id = 'stage';
  v.parentNode.insertBefore(stage, v);
  stage.appendChild(v);
  var tip = document.createElement('div');
  tip.id = 'keytip';
  tip.setAttribute('aria-live', 'polite');
  stage.appendChild(tip);

  var tipTimer = 0;
  function note(text) {
    tip.textContent = text;
    tip.className = 'on';
    clearTimeout(tipTimer);
    tipTimer = setTimeout(function () { tip.className = ''; }, 1200);
  }

  // The video itself goes fullscreen, as its own fullscreen button and a
  // double-click on the picture (both the engine's) do.
  function fullscreen() { return document.fullscreenElement || null; }
  function toggleFullscreen() {
    var p = fullscreen() ? document.exitFullscreen() : v.requestFullscreen();
    if (p && p.catch) p.catch(function () { if (!fullscreen()) note('无法进入全屏'); });
  }

  function clamp(x, lo, hi) { return Math.min(hi, Math.max(lo, x)); }
  function seek(by) {
    var d = v.duration, t = (v.currentTime || 0) + by;
    v.currentTime = isFinite(d) && d > 0 ? clamp(t, 0, d) : Math.max(0, t);
    note((by > 0 ? '快进 ' : '快退 ') + Math.abs(by) + ' 秒');
  }
  function volume(by) {
    v.volume = clamp(Math.round((v.volume + by) * 10) / 10, 0, 1);
    if (by > 0) v.muted = false;
    note(v.muted || v.volume === 0 ? '已静音' : '音量 ' + Math.round(v.volume * 100) + '%');
  }
  function playPause() {
    if (v.paused || v.ended) {
      var p = v.play();
      if (p && p.catch) p.catch(function () {});
      note('播放');
    } else {
      v.pause();
      note('暂停');
    }
  }
  // Typing in a field or working a button or link keeps its keys.
  function ownKeys(t) {
    if (!t || t === v || t === document.body || t === stage) return false;
    return t.isContentEditable || /^(INPUT|TEXTAREA|SELECT|BUTTON|A)$/.test(t.tagName);
  }
  window.addEventListener('keydown', function (e) {
    if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || ownKeys(e.target)) return;
    if (v.style.display === 'none' || !v.currentSrc) return;  // nothing to play
    var k = e.key;
    if (k === ' ' || k === 'Spacebar') playPause();
    else if (k === 'ArrowLeft') seek(e.shiftKey ? -30 : -5);
    else if (k === 'ArrowRight') seek(e.shiftKey ? 30 : 5);
    else if (k === 'ArrowUp') volume(0.1);
    else if (k === 'ArrowDown') volume(-0.1);
    else if (k === 'm' || k === 'M') { v.muted = !v.muted; note(v.muted ? '已静音' : '取消静音'); }
    else if (k === 'f' || k === 'F' || k === 'Enter') { note(fullscreen() ? '退出全屏' : '全屏'); toggleFullscreen(); }
    else if ((k === 'c' || k === 'C') && window.LZ_TRACKS) note(window.LZ_TRACKS.nextSubtitle());
    else if ((k === 'a' || k === 'A') && window.LZ_TRACKS) note(window.LZ_TRACKS.nextSound());
    else if (k === 'Escape' && fullscreen()) toggleFullscreen();
    else return;
    // The video's own controls and the page's scrolling do not act on it again.
    e.preventDefault();
    e.stopPropagation();
  }, true);
})();
