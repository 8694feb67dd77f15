// The cloud-play page's player. The page carries the link and what kind it
// is in window.LZ_PLAY; the link is completed from the page address, whose
// "#..." part the browser never sends.
//
// Playing a file: the site probes it first (/play/probe) and answers a plan.
// "direct": the <video> plays the file itself; "remux", "audio", "video": the
// site makes HLS of it and hls.js plays that; "unplayable": a plain message
// with the address for an outside player. "正在播放" shows only once the
// browser really decodes pictures (and sound, when the file has some).
//
// Where a video stopped is kept by the site (/play/position, per torrent
// file or per address): a page for an address is written with where to
// start, one for a torrent asks once it knows the file. The page reports
// the position every 10 s while playing, on pause and when the page goes
// away. The site decides what is worth resuming.
(function () {
  'use strict';
  var P = window.LZ_PLAY;
  if (!P) return;
  var $ = function (id) { return document.getElementById(id); };
  var v = $('player'), status = $('status'), msg = $('message');
  var href = location.href, hashAt = href.indexOf('#');
  var fragment = hashAt < 0 ? '' : href.substring(hashAt);
  // The browser writes a fragment's characters outside ASCII as escapes:
  // those are turned back, escapes the link itself holds stay.
  fragment = fragment.replace(/(%[89a-fA-F][0-9a-fA-F])+/g, function (run) {
    try { return decodeURIComponent(run); } catch (e) { return run; }
  });
  var link = P.link + fragment;
  if ($('link')) $('link').textContent = link;
  if ($('copylink')) $('copylink').value = link;

  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  }
  function copy(text, button) {
    var t = document.createElement('textarea');
    t.value = text; document.body.appendChild(t); t.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) {}
    document.body.removeChild(t);
    if (!ok && navigator.clipboard) navigator.clipboard.writeText(text).then(function () {}, function () {});
    if (button) button.textContent = '已复制';
  }
  window.lzCopy = copy;
  function copyRow(text) {
    return '<p class="copyrow"><input type="text" readonly value="' + esc(text) + '"> ' +
      '<button onclick="lzCopy(this.previousElementSibling.value, this)">复制地址</button></p>';
  }
  if ($('copybutton')) $('copybutton').onclick = function () { copy(link, this); };
  function say(html) { msg.innerHTML = html; msg.style.display = 'block'; }
  function setStatus(text) { if (status) status.textContent = text; }
  function absolute(a) { return new URL(a, location.href).href; }
  if (!v) return;

  var TYPES = window.LZ_TYPES || {};
  function ext(name) {
    var m = /\.([A-Za-z0-9]+)$/.exec(String(name).split(/[?#]/)[0]);
    return m ? m[1].toLowerCase() : '';
  }
  // Without a probe's answer: canPlayType rules out containers the engine
  // has no demuxer for; a container it knows may still hold a codec it
  // cannot decode, which the error event tells.
  function decodable(name) {
    var t = TYPES[ext(name)];
    return !t || v.canPlayType(t) !== '';
  }

  // What is being played and how far it got.
  var media = {
    started: false,     // a source is on the video
    probing: false,
    plan: '',           // the probe's plan, '' without one
    planStatus: '',     // its status line for HLS plans ("正在转码音频 (AC-3 → Opus)")
    expectAudio: null,  // the file has sound (null: not known)
    decoding: false,    // pictures (and sound) are really decoded and the clock runs
    hls: null,
    outside: P.kind === 'torrent' ? '' : P.address,  // what an outside player should open
    start: typeof P.start === 'number' && P.start > 0 ? P.start : 0  // where to start (resume)
  };
  window.LZ_MEDIA = null;  // the probe's answer, for the page's other parts

  function stopHls() {
    if (media.hls) { media.hls.destroy(); media.hls = null; }
  }
  function cannotDecode(address, reason) {
    if (torrent) torrent.done = true;
    stopHls();
    address = media.outside || address;
    v.removeAttribute('src'); v.load(); v.style.display = 'none';
    setStatus('');
    // Without a reason of its own the message says what is known: the
    // browser could not open the file, and why the site could not tell more.
    if (!reason) reason = '浏览器打不开这个文件' + (media.probeError ? '，本站也没能分析它：' + media.probeError : '');
    say('<b>浏览器无法解码这个视频</b>（' + esc(reason) + '）。' +
      '可以用外部播放器（如 mpv、VLC）打开这个地址：' + copyRow(absolute(address)));
  }
  function failed(text) {
    if (torrent) torrent.done = true;
    stopHls();
    v.style.display = 'none'; setStatus(''); say(text);
  }

  // Checks twice a second whether pictures and sound really come out. A
  // track the engine cannot decode is dropped without any error: the clock
  // runs on over a black picture or in silence.
  var noSoundSaid = false;
  // How far the clock has run since playing started or was moved (a resumed
  // video starts far from 0 before its first picture is decoded).
  var clockFrom = null;
  v.addEventListener('seeking', function () { clockFrom = v.currentTime; });
  v.addEventListener('loadstart', function () { clockFrom = null; });
  function checkDecoding() {
    if (!media.started || v.style.display === 'none') return;
    if (clockFrom === null) clockFrom = v.currentTime;
    var ran = v.currentTime - clockFrom;
    var frames = v.webkitDecodedFrameCount || 0, sound = v.webkitAudioDecodedByteCount || 0;
    var picture = frames > 0 && v.videoWidth > 0;
    var audible = media.expectAudio !== true || sound > 0;
    media.decoding = picture && audible && !v.paused && v.readyState >= 3 && !v.error;
    media.silent = picture && !audible && noSoundSaid && !v.paused && v.readyState >= 3;
    if (!picture && !v.paused && ran > 5) {
      cannotDecode(media.source || '', '浏览器解不出画面');
      return;
    }
    if (picture && media.expectAudio === true && sound === 0 && ran > 5 && !noSoundSaid) {
      noSoundSaid = true;
      say('<b>这个视频的声音无法解码</b>，画面照常播放。要听声音，可以用外部播放器（如 mpv、VLC）打开这个地址：' +
        copyRow(absolute(media.outside || media.source || '')));
    }
    if (!torrent) setStatus(statusLine());
  }
  function statusLine() {
    var parts = [];
    if (media.probing) parts.push('正在分析视频格式……');
    if (media.planStatus) parts.push(media.planStatus);
    if (media.decoding) parts.push('正在播放');
    else if (media.silent) parts.push('正在播放（没有声音）');
    else if (media.started && !v.paused) parts.push('缓冲中……');
    else if (media.started && v.paused && v.currentTime > 0) parts.push('已暂停');
    return parts.join(' · ');
  }
  setInterval(checkDecoding, 500);

  // The site may be gone for a moment (the box starts it again when it
  // ends). What failed for want of it waits until it answers, the page says
  // so meanwhile, and playing goes on where the video was.
  var site = {lost: false, since: 0, waiters: []};
  media.lastTime = 0;  // where the video last was, for going on after a loss
  v.addEventListener('timeupdate', function () { if (v.currentTime > 0) media.lastTime = v.currentTime; });
  function siteUp() {
    // Any answer will do: only a failed connection means the site is gone.
    return fetch('/', {method: 'HEAD', cache: 'no-store'}).then(function () { return true; }, function () { return false; });
  }
  function reconnectNotice(text) {
    var box = $('reconnect');
    if (!box && text) {
      box = document.createElement('p');
      box.id = 'reconnect';
      box.className = 'note';
      status.parentNode.insertBefore(box, status);
    }
    if (!box) return;
    box.textContent = text || '';
    box.style.display = text ? 'block' : 'none';
  }
  function whenSiteBack(then) {
    site.waiters.push(then);
    if (site.lost) return;
    site.lost = true;
    site.since = Date.now();
    reconnectNotice('本站刚才中断，正在重新连接……');
    var ask = function () {
      siteUp().then(function (up) {
        if (!up && Date.now() - site.since < 180000) { setTimeout(ask, 1000); return; }
        site.lost = false;
        var waiting = site.waiters;
        site.waiters = [];
        if (!up) {
          reconnectNotice('');
          failed('本站一直没有恢复，无法继续播放。请重新启动澜舟影视盒后再播放。');
          return;
        }
        reconnectNotice('已重新连接本站，继续播放。');
        setTimeout(function () { if (!site.lost) reconnectNotice(''); }, 5000);
        waiting.forEach(function (f) { f(); });
      });
    };
    setTimeout(ask, 500);
  }
  // A video that waits for data while the site is gone: the page says so,
  // and plays on once the site is back (the browser asks again itself; a
  // video that gave up meanwhile has its error handler start it again).
  function stalled() {
    if (!media.started || site.lost || v.error) return;
    siteUp().then(function (up) {
      if (up || site.lost) return;
      whenSiteBack(function () {
        if (v.error || !media.started) return;
        var p = v.play();
        if (p && p.catch) p.catch(function () {});
      });
    });
  }
  v.addEventListener('waiting', stalled);
  v.addEventListener('stalled', stalled);

  // Plays `address` in the video itself; `fallback` gets one chance when it
  // fails. `known`: the probe said the browser plays it.
  function play(address, name, fallback, known) {
    if (!known && !decodable(name)) { cannotDecode(address); return; }
    if (!subs.key) loadSubtitles(subtitleQuery(), false);
    stopHls();
    media.source = address;
    media.started = true;
    v.onerror = function () {
      var code = v.error ? v.error.code : 0;
      var at = media.lastTime;
      var retry = fallback;
      siteUp().then(function (up) {
        // The site itself is gone: the same source again once it is back,
        // from where the video was.
        if (!up) {
          whenSiteBack(function () {
            media.start = at;
            play(address, name, retry, true);
          });
          return;
        }
        if (fallback) { var f = fallback; fallback = null; f(); return; }
        if (torrent) { torrentError(address, name, code); return; }
        // A source that cannot be read reports the same code as an unknown
        // format; ask the server which one it was.
        fetch(address, {method: 'HEAD'}).then(function (r) {
          if (r.ok && (code === 3 || code === 4)) cannotDecode(address);
          else failed('无法读取这个视频（服务器回应 ' + r.status + '）。');
        }, function () { failed('无法读取这个视频：连接失败。'); });
      });
    };
    var at = media.start;
    media.lastTime = at || 0;
    var go = function () {
      var p = v.play();
      if (p && p.catch) p.catch(function () {});
    };
    if (at) {
      // Started only once it stands at `at`: playing on its own (autoplay)
      // could show the beginning for a moment first.
      v.autoplay = false;
      v.addEventListener('loadedmetadata', function once() {
        v.removeEventListener('loadedmetadata', once);
        if (at < v.duration) v.currentTime = at;
        go();
      });
    }
    v.src = address;
    if (!at) go();
  }
  function relayOf(address) { return '/relay?u=' + encodeURIComponent(address); }

  // hls.js is loaded only for a file that needs it: when the probe says so,
  // or already while it probes a file that seldom plays as it is (so that the
  // player is ready once the answer comes). `done` null: just load it.
  var hlsWaiting = null;
  function withHls(done) {
    if (window.Hls) { if (done) done(); return; }
    if (hlsWaiting) { hlsWaiting.push(done); return; }
    hlsWaiting = [done];
    var ready = function () {
      if (!hlsWaiting) return;
      var waiting = hlsWaiting;
      hlsWaiting = null;
      waiting.forEach(function (f) { if (f) f(); });
    };
    var load = function () {
      var s = document.createElement('script');
      s.src = '/assets/hls.light.min.js';
      s.onload = ready;
      s.onerror = function () {
        var waiting = hlsWaiting;
        hlsWaiting = null;
        s.parentNode.removeChild(s);
        if (waiting && waiting.some(function (f) { return f; })) failed('无法加载播放组件。');
      };
      document.head.appendChild(s);
    };
    // The page may have started loading it already (a file that likely
    // needs it); should that copy have failed before this script ran, a
    // second one is asked for after a while.
    var early = $('hlsjs');
    if (!early) { load(); return; }
    early.addEventListener('load', ready);
    setTimeout(function () { if (hlsWaiting && !window.Hls) load(); }, 3000);
  }
  // Files that the browser mostly plays as they are; others usually need HLS.
  function usuallyDirect(name) {
    return (P.usuallyDirect || []).indexOf(ext(name)) >= 0;
  }
  // The playlist, the init segment and (when playing from the start) the
  // first segment are asked for at once, as soon as the probe has answered:
  // hls.js would ask for them one after the other, each once it has handled
  // the one before. Answers by absolute address; null where one failed.
  function prefetchHls(url, startAt) {
    var got = {};
    var base = new URL(url, location.href);
    var want = [[base.href, 'text'], [new URL('init.mp4', base).href, 'bytes']];
    if (!(startAt > 0)) want.push([new URL('0.m4s', base).href, 'bytes']);
    want.forEach(function (w) {
      got[w[0]] = fetch(w[0], {cache: 'no-store'}).then(function (r) {
        if (!r.ok) return null;
        return w[1] === 'text' ? r.text() : r.arrayBuffer();
      }).then(null, function () { return null; });
    });
    return got;
  }
  // hls.js's own loader, answering from `got` what was asked for early; what
  // was not, or failed, or is of another kind, it loads as usual.
  function prefetchingLoader(Base, got) {
    return class extends Base {
      abort() { this.dropped = true; super.abort(); }
      destroy() { this.dropped = true; super.destroy(); }
      load(context, config, callbacks) {
        var key = new URL(context.url, location.href).href;  // the playlist's may be relative
        var early = got[key];
        if (!early) return super.load(context, config, callbacks);
        delete got[key];
        var self = this, stats = this.stats;
        this.context = context;
        stats.loading.start = performance.now();
        early.then(function (data) {
          if (self.dropped) return;
          var bytes = context.responseType === 'arraybuffer';
          if (data === null || bytes !== (data instanceof ArrayBuffer)) {
            stats.loading.start = 0;
            Base.prototype.load.call(self, context, config, callbacks);
            return;
          }
          stats.loading.first = stats.loading.end = performance.now();
          stats.loaded = stats.total = bytes ? data.byteLength : data.length;
          callbacks.onSuccess({url: context.url, data: data, code: 200}, stats, context, null);
        });
      }
    };
  }
  // Plays the site's HLS output of a file. A torrent's pieces may be slow to
  // come: the site answers a segment once it has it, or 503 to be asked
  // again, so loads wait long and retry often.
  function playHls(url, outside, startAt) {
    media.source = outside;
    var early = prefetchHls(url, startAt);
    withHls(function () {
      if (!window.Hls || !window.Hls.isSupported()) { cannotDecode(outside, '这个浏览器不能播放转换后的视频'); return; }
      var Hls = window.Hls;
      var patient = {
        maxTimeToFirstByteMs: 90000, maxLoadTimeMs: 180000,
        timeoutRetry: {maxNumRetry: 6, retryDelayMs: 1000, maxRetryDelayMs: 8000},
        errorRetry: {maxNumRetry: torrent ? 60 : 12, retryDelayMs: 1000, maxRetryDelayMs: 8000}
      };
      var manifest = {
        maxTimeToFirstByteMs: 150000, maxLoadTimeMs: 240000,
        timeoutRetry: {maxNumRetry: 3, retryDelayMs: 1000, maxRetryDelayMs: 8000},
        errorRetry: {maxNumRetry: torrent ? 30 : 6, retryDelayMs: 1000, maxRetryDelayMs: 8000}
      };
      stopHls();
      var hls = new Hls({
        startPosition: startAt > 0 ? startAt : -1,
        // The site sends fMP4: hls.js only passes it on, which needs no
        // worker (starting one compiles hls.js again before the first segment).
        enableWorker: false,
        // The first segment is asked for while the video's media source opens.
        startFragPrefetch: true,
        manifestLoadPolicy: {default: manifest},
        playlistLoadPolicy: {default: manifest},
        fragLoadPolicy: {default: patient},
        loader: prefetchingLoader(Hls.DefaultConfig.loader, early),
        maxBufferLength: 30,
        backBufferLength: 30
      });
      media.hls = hls;
      var recovered = false;
      hls.on(Hls.Events.MANIFEST_PARSED, function () {
        var p = v.play();
        if (p && p.catch) p.catch(function () {});
      });
      hls.on(Hls.Events.ERROR, function (event, data) {
        // A segment in a partial download's missing part: said, and the
        // player stays (a seek elsewhere loads again).
        if (data.response && data.response.code === 416) {
          if (data.fatal) media.hlsHalted = true;
          missingPart();
          return;
        }
        if (!data.fatal) return;
        window.LZ_HLS_ERROR = data.type + ': ' + data.details + (data.reason ? ' (' + data.reason + ')' : '') +
          (data.error && data.error.message ? ' ' + data.error.message : '');
        if (data.type === Hls.ErrorTypes.MEDIA_ERROR && !recovered) {
          recovered = true;
          hls.recoverMediaError();
          return;
        }
        var at = v.currentTime || media.lastTime || startAt || 0;
        stopHls();
        if (data.type === Hls.ErrorTypes.NETWORK_ERROR) {
          // The site itself is gone: its output again once it is back.
          siteUp().then(function (up) {
            if (!up) { whenSiteBack(function () { playHls(url, outside, at); }); return; }
            hlsNetworkError(data, at);
          });
          return;
        }
        cannotDecode(outside, '转换后的视频无法播放');
      });
      function hlsNetworkError(data, at) {
        if (torrent) {
          torrentStalled({hls: url, outside: outside, at: at});
          return;
        }
        var code = data.response && data.response.code;
        failed('无法读取转换后的视频' + (code ? '（本站回应 ' + code + '）' : '') + '。' +
          '可以用外部播放器（如 mpv、VLC）打开这个地址：' + copyRow(absolute(media.outside || outside)));
      }
      // The first picture: a segment's picture may start a frame or two after
      // its sound (B-frames); the video is moved to where both are there at
      // once instead of waiting for hls.js to notice the stall.
      hls.on(Hls.Events.FRAG_BUFFERED, function first() {
        hls.off(Hls.Events.FRAG_BUFFERED, first);
        var b = v.buffered;
        if (!v.seeking && b.length && b.start(0) > v.currentTime && b.start(0) - v.currentTime < 2)
          v.currentTime = b.start(0);
      });
      media.started = true;
      // The media source opens while the playlist loads.
      hls.attachMedia(v);
      hls.loadSource(url);
    });
  }

  // An HLS playlist copied as the link (a VOD list or a live channel):
  // hls.js plays it, and every address it loads (variant playlists,
  // segments, keys) goes through the site's relay, which reads only
  // http/https/ftp, never the site itself, and passes on media types only.
  // hls.js keeps the original addresses, so that relative ones inside a
  // playlist resolve against where it really came from.
  function relayingLoader(Base) {
    return class extends Base {
      load(context, config, callbacks) {
        var original = context;
        var relayed = Object.assign({}, context, {url: relayOf(new URL(context.url, P.address).href)});
        var back = {
          onSuccess: function (response, stats, c, details) {
            response.url = original.url;
            callbacks.onSuccess(response, stats, original, details);
          },
          onError: function (error, c, details, stats) { callbacks.onError(error, original, details, stats); },
          onTimeout: function (stats, c, details) { callbacks.onTimeout(stats, original, details); }
        };
        if (callbacks.onAbort) back.onAbort = function (stats, c, details) { callbacks.onAbort(stats, original, details); };
        if (callbacks.onProgress)
          back.onProgress = function (stats, c, data, details) { callbacks.onProgress(stats, original, data, details); };
        return super.load(relayed, config, back);
      }
    };
  }
  function playRelayedPlaylist(address, live) {
    media.source = address;
    withHls(function () {
      if (!window.Hls || !window.Hls.isSupported()) { cannotDecode(address, '这个浏览器不能播放 m3u8 播放列表'); return; }
      var Hls = window.Hls;
      stopHls();
      var hls = new Hls({
        loader: relayingLoader(Hls.DefaultConfig.loader),
        // TS segments are remuxed on the page itself: a worker would first
        // compile hls.js again, which holds the first picture back for seconds.
        enableWorker: false,
        // A live list is refreshed on its own; a few tries ride out a slow upstream.
        manifestLoadPolicy: {default: {maxTimeToFirstByteMs: 30000, maxLoadTimeMs: 60000,
          timeoutRetry: {maxNumRetry: 2, retryDelayMs: 1000, maxRetryDelayMs: 4000},
          errorRetry: {maxNumRetry: 1, retryDelayMs: 1000, maxRetryDelayMs: 4000}}},
        // A segment the relay refuses (the site itself, a local file, no
        // media) stays refused: one more try, then the page says so.
        fragLoadPolicy: {default: {maxTimeToFirstByteMs: 20000, maxLoadTimeMs: 60000,
          timeoutRetry: {maxNumRetry: 2, retryDelayMs: 1000, maxRetryDelayMs: 4000},
          errorRetry: {maxNumRetry: 1, retryDelayMs: 1000, maxRetryDelayMs: 2000}}},
        maxBufferLength: 30,
        backBufferLength: live ? 10 : 30
      });
      media.hls = hls;
      var recovered = false;
      hls.on(Hls.Events.MANIFEST_PARSED, function () {
        var p = v.play();
        if (p && p.catch) p.catch(function () {});
      });
      hls.on(Hls.Events.ERROR, function (event, data) {
        var D = Hls.ErrorDetails;
        var codecs = data.details === D.MANIFEST_INCOMPATIBLE_CODECS_ERROR ||
          data.details === D.BUFFER_INCOMPATIBLE_CODECS_ERROR || data.details === D.BUFFER_ADD_CODEC_ERROR;
        if (!data.fatal && !codecs) return;
        window.LZ_HLS_ERROR = data.type + ': ' + data.details + (data.reason ? ' (' + data.reason + ')' : '') +
          (data.error && data.error.message ? ' ' + data.error.message : '');
        if (data.type === Hls.ErrorTypes.MEDIA_ERROR && !codecs && !recovered) {
          recovered = true;
          hls.recoverMediaError();
          return;
        }
        stopHls();
        if (data.type === Hls.ErrorTypes.NETWORK_ERROR) {
          var code = data.response && data.response.code;
          failed('无法播放这个播放列表：' + (code === 403 || code === 400 ?
            '其中的地址被本站拒绝转发（只转发 http、https、ftp 的视频，不转发本站自己的地址）' :
            '读取其中的地址失败' + (code ? '（本站回应 ' + code + '）' : '')) + '。' +
            '可以用外部播放器（如 mpv、VLC）打开这个地址：' + copyRow(absolute(address)));
          return;
        }
        cannotDecode(address, live ? '这个直播流的编码格式（例如 HEVC、AC-3）这里的播放器不能播放' :
          '这个播放列表里的视频编码格式（例如 HEVC、AC-3）这里的播放器不能播放');
      });
      media.started = true;
      hls.attachMedia(v);
      hls.loadSource(address);
    });
  }

  // Subtitle tracks for what plays: files beside the video (in the torrent
  // or at the same address) as <track>s, tracks inside the file as cues
  // fetched a time window at a time as playback goes on. The player's own
  // captions menu chooses among them or turns them off.
  var subs = {key: '', tries: 0};
  function loadSubtitles(query, hls) {
    var key = query + (hls ? '&hls=1' : '');
    if (subs.key === key) return;
    subs.key = key;
    subs.tries = 0;
    Array.prototype.slice.call(v.querySelectorAll('track')).forEach(function (t) { t.parentNode.removeChild(t); });
    subtitlesReset();
    // The first page of the list (the site answers 200 tracks unless asked
    // for more). While the video's head is not in, only its embedded tracks
    // are asked for again: the files are in hand already.
    var ask = function (embeddedOnly) {
      if (subs.key !== key) return;
      fetch('/subs/list?' + key + (embeddedOnly ? '&kind=embedded' : '')).then(function (r) {
        return r.json().then(function (o) { return {status: r.status, o: o}; }, function () { return {status: r.status, o: {}}; });
      }).then(function (x) {
        if (subs.key !== key) return;
        var o = x.o || {};
        if (x.status === 503 || o.pending) {
          if (++subs.tries < 30) setTimeout(function () { ask(embeddedOnly || x.status !== 503); }, 2000);
          if (x.status === 503) return;
        }
        (o.tracks || []).forEach(function (t) {
          if (subs[key + t.id]) return;
          subs[key + t.id] = true;
          if (t.kind === 'embedded') { subtitleAdded(t, embeddedTrack(t, key)); return; }
          var el = document.createElement('track');
          el.kind = 'subtitles';
          el.src = t.url;
          el.srclang = t.lang || 'und';
          el.label = t.label || t.lang || '字幕';
          v.appendChild(el);
          subtitleAdded(t, el.track);
        });
      }, function () {});
    };
    // A torrent's subtitle files are asked for at once: the engine fetches
    // them ahead of the video's pieces. For an address the first picture
    // comes first: looking for subtitle files beside it asks its server for
    // several addresses just when the video's first bytes are wanted.
    if (torrent) { ask(false); return; }
    var asked = false;
    var first = function () {
      if (asked) return;
      asked = true;
      v.removeEventListener('loadeddata', first);
      ask(false);
    };
    v.addEventListener('loadeddata', first);
    setTimeout(first, 1500);
  }
  function embeddedTrack(t, key) {
    var track = v.addTextTrack('subtitles', t.label || '字幕', t.lang || 'und');
    track.mode = 'disabled';
    var until = 0, busy = false, ended = false;
    var more = function () {
      if (busy || ended || subs.key !== key) return;
      if (until > (v.currentTime || 0) + 60) return;
      busy = true;
      var from = Math.max(until, Math.floor(v.currentTime || 0));
      fetch(t.cues + (t.cues.indexOf('?') < 0 ? '?' : '&') + 'from=' + from + '&to=' + (from + 120)).then(function (r) {
        return r.json();
      }).then(function (w) {
        busy = false;
        (w.cues || []).forEach(function (c) { try { track.addCue(new VTTCue(c.start, c.end, c.text)); } catch (e) {} });
        ended = !!w.ended;
        until = typeof w.until === 'number' ? w.until : from + 120;
      }, function () { busy = false; });
    };
    v.addEventListener('timeupdate', more);
    v.addEventListener('seeked', function () { if ((v.currentTime || 0) < until - 120 || v.currentTime > until) until = 0; more(); });
    more();
    return track;
  }
  function subtitleQuery() {
    if (torrent && torrent.hash) return 'u=' + encodeURIComponent('bt://' + torrent.hash + '/' + torrent.playing) +
      '&file=' + torrent.playing;
    return 'u=' + encodeURIComponent(P.address);
  }

  // Asks the site how the file plays and plays it so. `direct` plays the
  // file itself; `failedProbe(answer, status)` decides when the probe could
  // not tell.
  function probeAndPlay(probeUrl, outside, name, direct, failedProbe) {
    media.probing = true;
    if (!usuallyDirect(name) && window.Hls === undefined) withHls(null);
    if (!torrent) setStatus(statusLine());
    tracks.probe = {url: probeUrl, outside: outside, direct: direct};
    var probed = chosenTracks().then(function (chosen) {
      return fetch(probeUrl + (chosen.audio >= 0 ? '&audio=' + chosen.audio : ''));
    }).then(function (r) {
      return r.json().then(function (o) { return {status: r.status, o: o}; }, function () { return {status: r.status, o: {}}; });
    });
    var asked = spot.ready || Promise.resolve();
    // Where to start is known before anything plays.
    Promise.all([probed, asked]).then(function (both) { return both[0]; }).then(function (x) {
      media.probing = false;
      var o = x.o || {};
      if (x.status !== 200 || !o.plan) {
        media.probeError = o.error || '';
        failedProbe(o, x.status);
        return;
      }
      window.LZ_MEDIA = o;
      media.plan = o.plan;
      media.noRanges = o.ranges === false;
      if (media.noRanges) noRangesNotice();
      media.missingFrom = typeof o.missingFrom === 'number' && o.missingFrom >= 0 ? o.missingFrom : null;
      media.expectAudio = !!o.audio;
      if (o.kind === 'hls-playlist') { media.planStatus = o.status; setStatus(statusLine()); playRelayedPlaylist(outside, !!o.live); return; }
      if (o.kind === 'dash-manifest') { failed(esc(o.reason) + '。'); return; }
      if (o.plan === 'unplayable') { cannotDecode(outside, o.reason); return; }
      soundMenu(o);
      loadSubtitles(subtitleQuery(), o.plan !== 'direct');
      if (o.plan === 'direct') { direct(); return; }
      media.planStatus = o.status;
      if (!torrent) setStatus(statusLine());
      playHls(o.hls, outside, media.start);
    }, function () {
      media.probing = false;
      failedProbe({}, 0);
    });
  }

  // The track menus under the video: which subtitle shows (one at most, or
  // none) and which sound track plays. Both choices are kept per video by the
  // site (/play/tracks), and the language of the last sound track chosen
  // becomes the first choice of a video never set. Key C steps through the
  // subtitles, key A through the sound tracks (player-keys.js).
  var tracks = {
    subs: [],          // {id, label, track} of what plays, best first
    chosen: null,      // the subtitle chosen: a track id, 'off', '' (none yet: the best one)
    asked: '',         // the video whose choices were asked for
    ready: null,       // the site's answer {subtitle, audio, audioLang}
    applying: false,
    audio: [],         // the probe's sound tracks {index, label, lang, playing}
    playing: -1,       // the sound track that plays
    probe: null,       // {url, outside, direct}: how the file was probed and is played
    bar: null
  };
  function tracksBar() {
    if (tracks.bar) return tracks.bar;
    var bar = document.createElement('p');
    bar.id = 'tracks';
    bar.innerHTML = '<label id="submenubox">字幕 <select id="submenu"></select></label> ' +
      '<label id="soundmenubox">音轨 <select id="soundmenu"></select></label>';
    status.parentNode.insertBefore(bar, status);
    $('submenu').onchange = function () { chooseSubtitle(this.value, true); };
    $('soundmenu').onchange = function () { chooseSound(Number(this.value)); };
    tracks.bar = bar;
    return bar;
  }
  // The choices kept for what plays now (asked once per video).
  function chosenTracks() {
    if (tracks.asked !== spot.query || !tracks.ready) {
      tracks.asked = spot.query;
      tracks.ready = !spot.query ? Promise.resolve({}) :
        fetch('/play/tracks?' + spot.query).then(function (r) { return r.json(); }).then(null, function () { return {}; });
      tracks.ready.then(function (o) {
        if (tracks.chosen === null && o && o.subtitle) { tracks.chosen = o.subtitle; showSubtitle(); }
      });
    }
    return tracks.ready.then(function (o) {
      return {subtitle: (o && o.subtitle) || '', audio: o && typeof o.audio === 'number' ? o.audio : -1,
        audioLang: (o && o.audioLang) || ''};
    });
  }
  function keepTracks(what) {
    if (!spot.query) return;
    try { fetch('/play/tracks?' + spot.query + '&' + what, {method: 'POST'}).catch(function () {}); } catch (e) {}
  }

  function subtitlesReset() {
    tracks.subs = [];
    showSubtitle();
  }
  // A track of the list (in the list's order: the best first).
  function subtitleAdded(t, track) {
    tracks.subs.push({id: t.id, label: t.label || t.lang || '字幕', track: track});
    if (tracks.chosen === null) chosenTracks();
    showSubtitle();
  }
  // The subtitle that should show: the one chosen when it is listed, none
  // when turned off, else the best one.
  function wantedSubtitle() {
    if (tracks.chosen === 'off') return null;
    for (var i = 0; i < tracks.subs.length; i++) if (tracks.subs[i].id === tracks.chosen) return tracks.subs[i];
    return tracks.subs[0] || null;
  }
  // Exactly that one shows; every other text track of the video (those of
  // an earlier source too) is off. The menu follows.
  function showSubtitle() {
    var want = wantedSubtitle();
    tracks.applying = true;
    for (var i = 0; i < v.textTracks.length; i++) {
      var t = v.textTracks[i];
      var mode = want && t === want.track ? 'showing' : 'disabled';
      if (t.mode !== mode) t.mode = mode;
    }
    tracks.applying = false;
    var menu = tracksBar() && $('submenu');
    var html = '<option value="off">关闭字幕</option>';
    tracks.subs.forEach(function (s) { html += '<option value="' + esc(s.id) + '">' + esc(s.label) + '</option>'; });
    if (menu.innerHTML !== html) menu.innerHTML = html;
    menu.value = want ? want.id : 'off';
    $('submenubox').style.display = tracks.subs.length ? '' : 'none';
    tracksBarShown();
  }
  function chooseSubtitle(id, keep) {
    tracks.chosen = id;
    showSubtitle();
    if (keep) keepTracks('subtitle=' + encodeURIComponent(id));
    var want = wantedSubtitle();
    return '字幕：' + (want ? want.label : '关闭');
  }
  // The next subtitle in the menu (after the last: off). Its text, for the
  // note on the picture.
  function nextSubtitle() {
    if (!tracks.subs.length) return '这个视频没有字幕';
    var want = wantedSubtitle(), at = -1;
    for (var i = 0; i < tracks.subs.length; i++) if (tracks.subs[i] === want) at = i;
    var next = at + 1 < tracks.subs.length ? tracks.subs[at + 1].id : 'off';
    return chooseSubtitle(next, true);
  }
  // The player's own captions menu may turn a track on (or all off): that is
  // the user's choice too, and the others go off.
  v.textTracks.addEventListener('change', function () {
    if (tracks.applying) return;
    var want = wantedSubtitle(), other = null, wantShows = false;
    for (var i = 0; i < v.textTracks.length; i++) {
      var t = v.textTracks[i];
      if (t.mode !== 'showing') continue;
      if (want && t === want.track) wantShows = true;
      else for (var j = 0; j < tracks.subs.length; j++) if (tracks.subs[j].track === t) other = tracks.subs[j];
    }
    if (other) chooseSubtitle(other.id, true);
    else if (want && !wantShows) chooseSubtitle('off', true);
    else showSubtitle();
  });

  // The sound menu, from the probe's answer: shown for two tracks or more.
  // A video never set plays the language chosen last when it has it.
  function soundMenu(o) {
    tracks.audio = o.audioTracks || [];
    tracks.playing = typeof o.audioStream === 'number' ? o.audioStream : -1;
    var menu = tracksBar() && $('soundmenu');
    var html = '';
    tracks.audio.forEach(function (a) { html += '<option value="' + a.index + '">' + esc(a.label) + '</option>'; });
    menu.innerHTML = html;
    menu.value = String(tracks.playing);
    $('soundmenubox').style.display = tracks.audio.length > 1 ? '' : 'none';
    tracksBarShown();
    if (tracks.audio.length < 2) return;
    chosenTracks().then(function (c) {
      if (c.audio >= 0 || !c.audioLang) return;
      var playing = null, liked = null;
      tracks.audio.forEach(function (a) {
        if (a.index === tracks.playing) playing = a;
        if (!liked && a.lang && a.lang === c.audioLang) liked = a;
      });
      if (liked && playing && playing.lang !== c.audioLang) switchSound(liked.index);
    });
  }
  function tracksBarShown() {
    if (!tracks.bar) return;
    tracks.bar.style.display = tracks.subs.length || tracks.audio.length > 1 ? '' : 'none';
  }
  function soundLabel(index) {
    for (var i = 0; i < tracks.audio.length; i++) if (tracks.audio[i].index === index) return tracks.audio[i].label;
    return '';
  }
  function chooseSound(index) {
    if (index === tracks.playing || !soundLabel(index)) return '音轨：' + soundLabel(tracks.playing);
    var lang = '';
    tracks.audio.forEach(function (a) { if (a.index === index) lang = a.lang || ''; });
    keepTracks('audio=' + index + (lang ? '&lang=' + encodeURIComponent(lang) : ''));
    switchSound(index);
    return '音轨：' + soundLabel(index);
  }
  function nextSound() {
    if (tracks.audio.length < 2) return '这个视频只有一条音轨';
    var at = 0;
    for (var i = 0; i < tracks.audio.length; i++) if (tracks.audio[i].index === tracks.playing) at = i;
    return chooseSound(tracks.audio[(at + 1) % tracks.audio.length].index);
  }
  // The file again with that sound track: the site makes a plan for it (the
  // HLS output restarts there), and the video goes on from where it was.
  function switchSound(index) {
    var probe = tracks.probe;
    if (!probe) return;
    var at = v.currentTime || media.lastTime || media.start || 0;
    var wasPaused = v.paused && media.started;
    tracks.playing = index;
    $('soundmenu').value = String(index);
    setStatus('正在切换音轨……');
    fetch(probe.url + '&audio=' + index).then(function (r) { return r.json(); }).then(function (o) {
      if (tracks.playing !== index) return;  // chosen again meanwhile
      if (!o.plan || o.plan === 'unplayable') {
        setStatus('无法切换到这条音轨' + (o.error || o.reason ? '：' + (o.error || o.reason) : ''));
        return;
      }
      window.LZ_MEDIA = o;
      media.plan = o.plan;
      media.expectAudio = !!o.audio;
      media.planStatus = o.plan === 'direct' ? '' : o.status;
      media.start = at;
      if (wasPaused) v.addEventListener('playing', function once() { v.removeEventListener('playing', once); v.pause(); });
      loadSubtitles(subtitleQuery(), o.plan !== 'direct');
      if (o.plan === 'direct') probe.direct();
      else playHls(o.hls, probe.outside, at);
      if (!torrent) setStatus(statusLine());
    }, function () { setStatus('无法切换音轨：本站没有回应'); });
  }
  window.LZ_TRACKS = {nextSubtitle: nextSubtitle, nextSound: nextSound, chooseSubtitle: chooseSubtitle,
    chooseSound: chooseSound};

  // Where this video stopped last time. `armed` once the video stands where
  // it was meant to start, so that the moment before the start position is
  // applied is never reported as the place it stopped.
  var spot = {query: '', asked: '', armed: false, last: -1, ready: null};
  // Asked alongside the probe: the answer is needed only once the probe's is.
  // A page for an address comes with the answer (P.resume), and asks nothing.
  function askStart(query, known) {
    if (spot.asked === query) return;
    spot.asked = spot.query = query;
    spot.armed = false;
    spot.ready = known ? Promise.resolve(useStart(known)) :
      fetch('/play/position?' + query).then(function (r) { return r.json(); }).then(useStart, function () {});
  }
  function useStart(o) {
    if (o && typeof o.start === 'number' && o.start > 0) {
      media.start = o.start;
      showResume(o.notice || '');
    }
  }
  function showResume(text) {
    var box = $('resume');
    if (!box) {
      box = document.createElement('p');
      box.id = 'resume';
      box.innerHTML = '<span id="resumetext"></span> <button id="restart">从头播放</button>';
      status.parentNode.insertBefore(box, status);
      $('restart').onclick = function () {
        media.start = 0;
        spot.armed = true;
        box.style.display = 'none';
        v.currentTime = 0;
        report(false);
        var p = v.play();
        if (p && p.catch) p.catch(function () {});
      };
    }
    $('resumetext').textContent = text;
    box.style.display = 'block';
  }
  function arm() {
    if (!spot.armed && v.currentTime > 0 && (!media.start || v.currentTime >= media.start - 2)) spot.armed = true;
  }
  // `leaving`: the page goes away, so the report must outlive it.
  function report(leaving) {
    if (!spot.query || !spot.armed) return;
    var t = v.currentTime, d = v.duration;
    if (!isFinite(t) || !isFinite(d) || !(d > 0)) return;
    if (!leaving && Math.abs(t - spot.last) < 0.5) return;
    spot.last = t;
    var url = '/play/position?' + spot.query + '&position=' + t.toFixed(1) + '&duration=' + d.toFixed(1);
    if (leaving && navigator.sendBeacon && navigator.sendBeacon(url)) return;
    try { fetch(url, {method: 'POST', keepalive: true}).catch(function () {}); } catch (e) {}
  }
  v.addEventListener('timeupdate', arm);
  v.addEventListener('seeked', arm);
  v.addEventListener('pause', function () { report(false); });
  setInterval(function () { if (!v.paused) report(false); }, 10000);
  window.addEventListener('pagehide', function () { report(true); });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') report(true);
  });

  // A partial download (its tail is zeros): playing stops where the data
  // ends, and a seek past it goes back to just before it. The site's HLS
  // answers 416 for a segment in the hole.
  function missingPart() {
    say('<b>这一段文件还没有下载（全是空白数据）</b>。' +
      (media.missingFrom !== null && media.missingFrom > 0 ? '这个文件大约只能播放到 ' + clock(media.missingFrom) + '。' : ''));
    if (!v.paused) v.pause();
    if (media.missingFrom !== null && v.currentTime > media.missingFrom) v.currentTime = Math.max(0, media.missingFrom - 3);
  }
  function clock(t) {
    t = Math.floor(t);
    var two = function (n) { return (n < 10 ? '0' : '') + n; };
    return (t >= 3600 ? Math.floor(t / 3600) + ':' : '') + two(Math.floor(t / 60) % 60) + ':' + two(t % 60);
  }
  media.missingFrom = null;
  v.addEventListener('seeking', function () {
    if (media.missingFrom !== null && v.currentTime > media.missingFrom) { missingPart(); return; }
    // hls.js stopped at the missing segment: it loads again from here.
    if (media.hlsHalted && media.hls) { media.hlsHalted = false; media.hls.startLoad(v.currentTime); }
  });
  // Where the hole starts is an estimate (by bytes): waiting near it for a
  // few seconds with nothing more to come is the hole.
  v.addEventListener('waiting', function () {
    if (media.missingFrom === null || v.currentTime < media.missingFrom * 0.9 - 2) return;
    var at = v.currentTime;
    setTimeout(function () {
      if (v.readyState < 3 && !v.paused && Math.abs(v.currentTime - at) < 0.5) missingPart();
    }, 3000);
  });

  // A server that ignores Range sends every file from its start: the site
  // reads on from there to where the video wants to be (keeping nothing of
  // what it passes), so a jump far ahead waits for all the bytes before it.
  function noRangesNotice() {
    var box = $('noranges');
    if (!box) {
      box = document.createElement('p');
      box.id = 'noranges';
      box.className = 'note';
      status.parentNode.insertBefore(box, status);
    }
    box.textContent = '这个服务器不支持跳转：跳转时本站要从头读到那个位置，跳得越远等得越久。';
  }

  var torrent = null;
  if (P.kind === 'direct' || P.kind === 'relay') {
    var direct = P.kind === 'direct' ? function () {
      // The browser cannot jump in such a server's file: the site's relay can.
      if (media.noRanges) {
        setStatus('正在通过本站转发……');
        play(relayOf(P.address), P.address, null, media.plan === 'direct');
        return;
      }
      setStatus('正在连接……');
      play(P.address, P.address, function () {
        setStatus('源站不能直接播放，改由本站转发……');
        play(relayOf(P.address), P.address, null, media.plan === 'direct');
      }, media.plan === 'direct');
    } : function () {
      setStatus('正在通过本站转发……');
      play(relayOf(P.address), P.address, null, media.plan === 'direct');
    };
    // When the site cannot read the address (the browser may still), it is
    // played as it is, and its errors tell.
    askStart('u=' + encodeURIComponent(P.address), P.resume);
    probeAndPlay('/play/probe?u=' + encodeURIComponent(P.address), P.address, P.address, direct,
      function () { direct(); });
  } else if (P.kind === 'torrent') {
    startTorrent(P.link === P.address ? link : P.address);
  }

  function size(n) {
    if (n >= 1073741824) return (n / 1073741824).toFixed(2) + ' GB';
    if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
    return Math.max(0, Math.round(n / 1024)) + ' KB';
  }
  function startTorrent(address) {
    torrent = {hash: '', file: -1, started: false, listed: false, since: Date.now(), misses: 0, stalled: null,
      verified: 0, peers: 0};
    setStatus('正在获取种子信息……');
    fetch('/stream/open?u=' + encodeURIComponent(address)).then(function (r) { return r.json(); }).then(function (o) {
      if (o.error) { failed(esc(o.error)); return; }
      torrent.hash = o.infohash;
      torrent.file = typeof o.file === 'number' ? o.file : -1;
      poll();
    }, function () { failed('本站的下载引擎没有回应。'); });
  }
  // Once a second; until the metadata is there the site holds each request
  // up to a second and answers as soon as it comes.
  function poll() {
    var asked = Date.now();
    var waiting = !torrent.started;
    fetch('/stream/' + torrent.hash + '/status' + (waiting ? '?wait=1000' : '')).then(function (r) {
      return r.json();
    }).then(function (s) {
      torrent.misses = 0;
      show(s);
      if (!torrent.done) setTimeout(poll, waiting && !torrent.started ? Math.max(0, 1000 - (Date.now() - asked)) : 1000);
    }, function () {
      siteUp().then(function (up) {
        if (!up) { whenSiteBack(poll); return; }
        if (++torrent.misses >= 10) failed('本站的下载引擎没有回应。');
        else setTimeout(poll, 2000);
      });
    });
  }
  // The torrent's file: probed first, then played as the plan says. A probe
  // that got no data is a stall, tried again once data comes.
  function startFile(index, name) {
    torrent.playing = index;
    var stream = '/stream/' + torrent.hash + '/' + index;
    media.outside = stream;
    askStart('t=' + torrent.hash + '&f=' + index);
    probeAndPlay('/play/probe?t=' + torrent.hash + '&f=' + index, stream, name, function () {
      play(stream, name, null, true);
    }, function (o, code) {
      if (o.retry) { torrentStalled({file: index, name: name}); return; }
      // The site could not say: the video itself tells.
      play(stream, name);
    });
  }
  // At the end of an episode the next one of the torrent plays by itself
  // after a notice of five seconds that can stop it.
  v.addEventListener('ended', function () {
    var next = torrent && torrent.next;
    if (!next || $('nextep')) return;
    var box = document.createElement('p');
    box.id = 'nextep';
    box.innerHTML = '即将播放下一集：' + esc(next.path) + ' <a href="#" id="nextcancel">取消</a>';
    status.parentNode.insertBefore(box, status);
    var go = setTimeout(function () {
      location.href = '/index.php?u=bt://' + torrent.hash + '/' + next.index;  // as the file list links
    }, 5000);
    $('nextcancel').onclick = function (e) {
      e.preventDefault();
      clearTimeout(go);
      box.parentNode.removeChild(box);
    };
  });
  function torrentStalled(what) {
    what.verified = torrent.verified;
    torrent.stalled = what;
    say('<b>下载源暂时没有数据</b>（' + torrent.peers + ' 个来源）。有了数据会自动继续播放。');
  }
  // The player stopped with an error. Only when the engine has handed it data
  // can the video itself be at fault; otherwise the source has not sent any
  // yet, and playing starts again once it does.
  function torrentError(address, name, code) {
    fetch('/stream/' + torrent.hash + '/status').then(function (r) { return r.json(); }).then(function (s) {
      if (s.error) { show(s); return; }
      if ((s.servedBytes || 0) > 0 && (code === 3 || code === 4)) { cannotDecode(address); return; }
      torrent.peers = s.peers || 0;
      torrent.verified = s.fileVerified || 0;
      torrentStalled({address: address, name: name, at: v.currentTime || 0});
    }, function () { failed('无法读取这个视频：连接失败。'); });
  }
  function resume() {
    var st = torrent.stalled;
    torrent.stalled = null;
    msg.style.display = 'none';
    if (st.file !== undefined) { startFile(st.file, st.name); return; }
    if (st.hls) { playHls(st.hls, st.outside, st.at); return; }
    if (st.at) v.addEventListener('loadedmetadata', function once() {
      v.removeEventListener('loadedmetadata', once);
      v.currentTime = st.at;
    });
    play(st.address, st.name, null, true);
  }
  // The file list comes a page at a time, once: the status polled every second stays small.
  function listFiles(from, chosen) {
    fetch('/stream/' + torrent.hash + '/files?from=' + from + '&count=200').then(function (r) {
      return r.json();
    }).then(function (l) {
      var files = l.files || [];
      if (l.total <= 1) return;
      var html = '';
      files.forEach(function (f) {
        var bt = 'bt://' + torrent.hash + '/' + f.index;
        html += '<li' + (f.index === chosen ? ' class="now"' : '') + '><a href="/index.php?u=' + esc(bt) + '">' +
          esc(f.path) + '</a> <span class="note">' + size(f.size) + (f.video ? '' : ' · 不是视频') + '</span></li>';
      });
      var list = $('files'), more = $('morefiles');
      if (more) more.parentNode.removeChild(more);
      list.insertAdjacentHTML('beforeend', html);
      var next = from + files.length;
      if (files.length && next < l.total) {
        list.insertAdjacentHTML('afterend', '<p id="morefiles"><button>再列出 ' + Math.min(200, l.total - next) +
          ' 个</button> <span class="note">共 ' + l.total + ' 个文件，已列出 ' + next + ' 个</span></p>');
        $('morefiles').firstChild.onclick = function () { this.disabled = true; listFiles(next, chosen); };
      }
      $('filesbox').style.display = 'block';
    }, function () {});
  }
  function show(s) {
    if (s.error) {
      failed((s.fileCount ? '' : '<b>没有找到可用的下载源。</b>') + esc(s.error));
      return;
    }
    torrent.peers = s.peers || 0;
    if (!s.fileCount) {
      var waited = Math.round((Date.now() - torrent.since) / 1000);
      setStatus('正在获取种子信息……（' + (s.peers || 0) + ' 个来源，已等 ' + waited + ' 秒）');
      return;
    }
    var chosen = torrent.file >= 0 ? torrent.file : (typeof s.file === 'number' ? s.file : -1);
    if (!torrent.listed) {
      torrent.listed = true;
      if (s.fileCount > 1) listFiles(0, chosen);
    }
    var file = s.chosen && s.chosen.index === chosen ? s.chosen : null;
    torrent.next = s.next && s.file === chosen ? s.next : null;
    if (!torrent.started) {
      if (!file) { failed('这个种子里没有可以播放的视频文件。'); return; }
      if (file.video === false) { failed('选中的文件不是视频：' + esc(file.path)); return; }
      torrent.started = true;
      torrent.verified = s.fileVerified || 0;
      startFile(chosen, file.path);
    }
    if (torrent.stalled && (s.fileVerified || 0) > torrent.stalled.verified) resume();
    torrent.verified = s.fileVerified || 0;
    var line = [];
    if (torrent.stalled) line.push('下载源暂时没有数据');
    var playing = statusLine();
    if (playing) line.push(playing);
    if (s.fileBytes && s.fileVerified >= s.fileBytes) {
      // Every byte is on this machine: sources and rates no longer matter.
      line.push('已全部缓存到本机（' + size(s.fileBytes) + '），可随意拖动');
    } else {
      line.push((s.peers || 0) + ' 个来源');
      line.push('下载 ' + size(s.downloadRate || 0) + '/s');
      if (s.windowBytes) line.push('缓冲 ' + Math.floor(100 * (s.windowVerified || 0) / s.windowBytes) + '%');
      if (s.fileBytes) line.push('全片已下载 ' + Math.floor(100 * (s.fileVerified || 0) / s.fileBytes) + '%');
    }
    setStatus(line.join(' · '));
  }
})();
