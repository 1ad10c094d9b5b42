// Search of the archive.  Reads the query from search.html?q=...&p=..., loads
// the posting shards of its keys, the line shards that may hold its longer
// terms and the text shards of the results shown with <script src> elements
// (each shard calls searchPostings, searchSortedLines, searchResults or searchText), and lists the
// messages whose normalised fields or lines contain every term.  On a host's
// search page it searches the index of each board in turn.
// Nothing taken from the index or the query is ever parsed as markup.
'use strict';
(function (root) {
  var DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  var SINGLE = 0x110000;
  var PAGE_SIZE = 50;
  var SNIPPET_LENGTH = 160;
  var SNIPPET_BEFORE = 50;

  // ---- Pure functions, shared with the index writer's tests ----

  function digitValue(code) {
    if (code >= 65 && code <= 90) return code - 65;
    if (code >= 97 && code <= 122) return code - 97 + 26;
    if (code >= 48 && code <= 57) return code - 48 + 52;
    if (code === 45) return 62;
    if (code === 95) return 63;
    return -1;
  }

  var MAX_NUMBER = 4194303;

  // The ascending message numbers of a posting string: base-64 varints of the differences,
  // a difference 0 followed by the count of the numbers that each follow the one before.
  function decodePostings(text) {
    var out = [];
    var previous = 0, value = 0, scale = 1, run = false;
    for (var i = 0; i < text.length; i++) {
      var d = digitValue(text.charCodeAt(i));
      if (d < 0 || scale > 1073741824) throw new Error('malformed posting list');
      value += (d & 31) * scale;
      if (d >= 32) {
        scale *= 32;
        continue;
      }
      if (run) {
        if (value === 0 || previous + value > MAX_NUMBER) throw new Error('malformed posting list');
        for (var k = 0; k < value; k++) out.push(++previous);
        run = false;
      } else if (value === 0) {
        if (previous === 0) throw new Error('malformed posting list');
        run = true;
      } else {
        if (previous + value > 4294967295) throw new Error('malformed posting list');
        previous += value;
        out.push(previous);
      }
      value = 0;
      scale = 1;
    }
    if (scale !== 1 || run) throw new Error('malformed posting list');
    return out;
  }

  // The shard hash of a key given by its first code point and its second (SINGLE for one
  // character), and for three characters by the third as well.
  function keyHash(first, second, third) {
    if (third !== undefined) {
      var head = first;
      first = (Math.imul(head, 0x27D4EB2F) ^ third) >>> 0;
      second = second | 0x400000;
    }
    var h = Math.imul(first, 0x9E3779B1);
    h ^= second;
    h = Math.imul(h, 0x85EBCA6B);
    h ^= h >>> 13;
    h = Math.imul(h, 0xC2B2AE35);
    h ^= h >>> 16;
    return h >>> 0;
  }

  function shardOf(hash, bits) {
    return bits === 0 ? 0 : hash >>> (32 - bits);
  }

  // The posting shard of a key written as its one, two or three characters.
  function keyShard(key, bits) {
    var cps = Array.from(key).map(function (c) { return c.codePointAt(0); });
    if (cps.length === 3) return shardOf(keyHash(cps[0], cps[1], cps[2]), bits);
    return shardOf(keyHash(cps[0], cps.length > 1 ? cps[1] : SINGLE), bits);
  }

  // Every key of a line as the index takes them: each character, the pair it ends and
  // the triple it ends; a line feed is no character, and no pair or triple spans it.
  function lineKeys(line) {
    var cps = Array.from(line), out = [];
    for (var i = 0; i < cps.length; i++) {
      if (cps[i] === '\n') continue;
      out.push(cps[i]);
      if (i > 0 && cps[i - 1] !== '\n') {
        out.push(cps[i - 1] + cps[i]);
        if (i > 1 && cps[i - 2] !== '\n') out.push(cps[i - 2] + cps[i - 1] + cps[i]);
      }
    }
    return out;
  }

  // The posting lists of a shard by key, from its key string (three characters a key, a
  // shorter key padded with line feeds) and its codes, each ended by a space.
  function shardPostings(keys, codes) {
    var cps = Array.from(keys), list = codes.split(' '), out = new Map();
    for (var i = 0; 3 * i + 2 < cps.length; i++)
      out.set(cps.slice(3 * i, 3 * i + 3).join('').replace(/\n/g, ''), list[i]);
    return out;
  }

  // The keys a term needs: the term itself when it has at most three characters (its list
  // is then exact), else the distinct triples that cover it: at offsets 0, 3, 6 ... and the last.
  function termKeys(term) {
    var cps = Array.from(term);
    if (cps.length <= 3) return cps.length > 0 ? [term] : [];
    var starts = [], out = [];
    for (var i = 0; i + 3 < cps.length; i += 3) starts.push(i);
    starts.push(cps.length - 3);
    starts.forEach(function (at) {
      var key = cps[at] + cps[at + 1] + cps[at + 2];
      if (out.indexOf(key) < 0) out.push(key);
    });
    return out;
  }

  // The [line, code] pairs of a line shard, flat, from its entries: each the count of UTF-16 code
  // units the line shares with the line before, the code, a space and the rest of the line.
  function sharedLines(list) {
    var out = [], before = '';
    for (var i = 0; i < list.length; i++) {
      var entry = list[i], space = entry.indexOf(' '), units = 0, scale = 1, at = 0;
      for (;;) {
        var d = at < space ? digitValue(entry.charCodeAt(at)) : -1;
        if (d < 0 || scale > 1073741824) throw new Error('malformed line shard');
        units += (d & 31) * scale;
        at++;
        if (d < 32) break;
        scale *= 32;
      }
      if (units > before.length) throw new Error('malformed line shard');
      before = before.slice(0, units) + entry.slice(space + 1);
      out.push(before, entry.slice(at, space));
    }
    return out;
  }

  // A key's code split into its message numbers and the line shards of its lines (each written plus one).
  function keyLists(code) {
    var at = code.indexOf('.');
    if (at < 0) return { numbers: decodePostings(code), lineShards: [] };
    return {
      numbers: decodePostings(code.slice(0, at)),
      lineShards: decodePostings(code.slice(at + 1)).map(function (s) { return s - 1; })
    };
  }

  // The ascending distinct numbers of several ascending lists.
  function union(lists) {
    var all = [];
    lists.forEach(function (list) {
      for (var i = 0; i < list.length; i++) all.push(list[i]);
    });
    all.sort(function (a, b) { return a - b; });
    return all.filter(function (n, i) { return i === 0 || all[i - 1] !== n; });
  }

  // The one normalisation of the index: NFKC, lower case, and the final sigma as sigma.
  function normalize(text) {
    return text.normalize('NFKC').toLowerCase().replace(/\u03c2/g, '\u03c3');
  }

  // The distinct normalised terms of a query, split on white space.
  function queryTerms(query) {
    var words = normalize(query).split(/\s+/);
    var out = [];
    for (var i = 0; i < words.length; i++)
      if (words[i] !== '' && out.indexOf(words[i]) < 0) out.push(words[i]);
    return out;
  }

  function intersect(a, b) {
    var out = [], i = 0, j = 0;
    while (i < a.length && j < b.length) {
      if (a[i] < b[j]) i++;
      else if (a[i] > b[j]) j++;
      else {
        out.push(a[i]);
        i++;
        j++;
      }
    }
    return out;
  }

  // The index of the text shard that holds message n, from the first number of each shard.
  function textShardOf(firsts, n) {
    var lo = 0, hi = firsts.length - 1;
    if (hi < 0 || n < firsts[0]) return -1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (firsts[mid] <= n) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // A message record: [number, title, handle, user ID, date, normalised title or 0,
  // normalised handle or 0, normalised user ID or 0, the first message of its thread
  // (a number, left out when the record links its permalink), line...], a line being
  // one string when it is its own normal form, else [normalised, as stored].
  function recordThread(record) {
    return typeof record[8] === 'number' ? record[8] : 0;
  }

  // Returns its searched lines: [shown, normalised] pairs, the title, handle and user ID first,
  // then the text lines; a result record (the record without its lines) gives its fields alone.
  function recordLines(record) {
    var out = [];
    for (var f = 1; f <= 3; f++) {
      var shown = record[f], normal = record[f + 4];
      out.push([shown, normal === 0 ? shown : normal]);
    }
    for (var i = recordThread(record) ? 9 : 8; i < record.length; i++) {
      var line = record[i];
      if (typeof line === 'string') out.push([line, line]);
      else out.push([line[1], line[0]]);
    }
    return out;
  }

  // The ranges [start, end) of the terms in a normalised line, sorted and merged.
  function termRanges(normalized, terms) {
    var ranges = [];
    terms.forEach(function (term) {
      for (var at = normalized.indexOf(term); at >= 0; at = normalized.indexOf(term, at + 1))
        ranges.push([at, at + term.length]);
    });
    ranges.sort(function (a, b) { return a[0] - b[0]; });
    var merged = [];
    ranges.forEach(function (r) {
      var last = merged[merged.length - 1];
      if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
      else merged.push([r[0], r[1]]);
    });
    return merged;
  }

  // Splits the stored line into pieces, each a character with its marks, that normalise
  // one by one; returns [stored start, normalised start] of each piece and a final pair,
  // or null when the pieces together do not give the normalised line.
  function pieceMap(shown, normalized) {
    var pieces = shown.match(/\P{M}[\p{M}\uFF9E\uFF9F]*|[\p{M}\uFF9E\uFF9F]+/gu) || [];
    var map = [], s = 0, n = 0, joined = '';
    for (var i = 0; i < pieces.length; i++) {
      var piece = normalize(pieces[i]);
      map.push([s, n]);
      joined += piece;
      s += pieces[i].length;
      n += piece.length;
    }
    map.push([s, n]);
    return joined === normalized ? map : null;
  }

  // The snippet of a line: {text, marks: [[start, end)...], cut before, cut after}; the
  // matches are found in the normalised line and shown on the stored one where each
  // piece of it maps onto the normalised line, on the normalised line otherwise.
  function snippet(shown, normalized, terms) {
    var ranges = termRanges(normalized, terms), text = normalized;
    var map = shown === normalized ? null : pieceMap(shown, normalized);
    if (shown === normalized) {
      text = shown;
    } else if (map) {
      text = shown;
      ranges = ranges.map(function (r) {
        var first = 0, last = map.length - 1;
        while (first + 1 < map.length && map[first + 1][1] <= r[0]) first++;
        while (last > 0 && map[last - 1][1] >= r[1]) last--;
        return [map[first][0], map[last][0]];
      });
    }
    var start = 0, end = text.length;
    if (text.length > SNIPPET_LENGTH) {
      start = ranges.length ? Math.max(0, ranges[0][0] - SNIPPET_BEFORE) : 0;
      end = Math.min(text.length, start + SNIPPET_LENGTH);
      start = Math.max(0, end - SNIPPET_LENGTH);
      if (start > 0 && isLowSurrogate(text.charCodeAt(start))) start--;
      if (end < text.length && isLowSurrogate(text.charCodeAt(end))) end++;
    }
    var marks = [];
    ranges.forEach(function (r) {
      var a = Math.max(r[0], start) - start, b = Math.min(r[1], end) - start;
      if (a < b) marks.push([a, b]);
    });
    return { text: text.slice(start, end), marks: marks, before: start > 0, after: end < text.length };
  }

  function isLowSurrogate(code) {
    return code >= 0xDC00 && code <= 0xDFFF;
  }

  // The line of a record that shows the match: the first that holds the most terms.  A field
  // that holds every term is the same on the result record, which spares the text.
  function snippetLine(record, terms) {
    var best = null, bestCount = 0;
    recordLines(record).forEach(function (line) {
      var count = 0;
      terms.forEach(function (term) { if (line[1].indexOf(term) >= 0) count++; });
      if (count > bestCount) {
        best = line;
        bestCount = count;
      }
    });
    return best;
  }

  // True when a field of the record holds every term, so that its snippet needs no text line.
  function fieldsShowAll(record, terms) {
    var line = snippetLine(record.slice(0, recordThread(record) ? 9 : 8), terms);
    return !!line && terms.every(function (term) { return line[1].indexOf(term) >= 0; });
  }

  var api = {
    decodePostings: decodePostings, keyHash: keyHash, shardOf: shardOf, keyShard: keyShard,
    lineKeys: lineKeys, shardPostings: shardPostings, sharedLines: sharedLines, termKeys: termKeys, queryTerms: queryTerms,
    normalize: normalize,
    intersect: intersect, keyLists: keyLists, union: union,
    textShardOf: textShardOf, recordThread: recordThread, recordLines: recordLines,
    termRanges: termRanges, snippet: snippet, snippetLine: snippetLine, fieldsShowAll: fieldsShowAll
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  if (typeof document === 'undefined') return;

  // ---- The page ----

  // The page's words in the language of the page (its lang), Japanese unless it is English.
  var WORDS = {
    ja: {
      none: '\u3059\u3079\u3066\u306e\u8a9e\u3092\u542b\u3080\u6295\u7a3f\u306f\u3042\u308a\u307e\u305b\u3093\u3002',
      count: function (count) {
        return '\u3059\u3079\u3066\u306e\u8a9e\u3092\u542b\u3080\u6295\u7a3f: ' + count + ' \u4ef6';
      },
      noTitle: '(\u7121\u984c)', previous: '\u524d\u3078', more: '\u6b21\u3078',
      broken: '\u3053\u306e\u30a2\u30fc\u30ab\u30a4\u30d6\u306e\u691c\u7d22\u7d22\u5f15\u304c\u8aad\u3081\u307e\u305b\u3093\u3002'
    },
    en: {
      none: 'No message contains every word.',
      count: function (count) {
        return count + (count === 1 ? ' message contains' : ' messages contain') + ' every word.';
      },
      noTitle: '(no title)', previous: 'previous results', more: 'more results',
      broken: 'The search index of this archive cannot be read.'
    }
  };
  var words = WORDS[document.documentElement.lang === 'en' ? 'en' : 'ja'];

  var postingShards = new Map(), lineShards = new Map(), textShards = new Map(), resultShards = new Map();
  var loading = new Map();
  // The mean bytes of a line shard, the bytes of all text records and the bits of a message
  // number that a result shard spans, as the posting shards give them.
  var sizes = { line: 0, text: 0, span: 0 };

  // The directory of the board whose shards are loaded, from the page: '' on a board's own page.
  var base = '';

  root.searchPostings = function (n, keys, codes, lineMean, textTotal, resultSpan) {
    postingShards.set(n, shardPostings(keys, codes));
    sizes = { line: lineMean || 0, text: textTotal || 0, span: resultSpan || 0 };
  };

  // A result shard: what each of its messages shows, its text record without the lines.
  root.searchResults = function (n, list) {
    var records = new Map();
    list.forEach(function (record) { records.set(record[0], record); });
    resultShards.set(n, records);
  };

  // A line shard: its normalised lines in order, each with the code of the messages that hold it,
  // written as the rest after what it shares with the line before.
  root.searchSortedLines = function (n, list) {
    lineShards.set(n, sharedLines(list));
  };

  root.searchText = function (n, list) {
    var records = new Map();
    list.forEach(function (record) { records.set(record[0], record); });
    textShards.set(n, records);
  };

  function shardName(prefix, n) {
    var digits = String(n);
    while (digits.length < 3) digits = '0' + digits;
    return base + 'search/' + prefix + digits + '.js';
  }

  // Loads a shard once; the promise settles when its script has run.
  function load(registry, prefix, n) {
    var name = shardName(prefix, n);
    if (registry.has(n)) return Promise.resolve();
    if (loading.has(name)) return loading.get(name);
    var promise = new Promise(function (resolve, reject) {
      var script = document.createElement('script');
      script.src = name;
      script.onload = function () {
        script.remove();
        loading.delete(name);
        if (registry.has(n)) resolve();
        else reject(new Error(name + ' holds no shard'));
      };
      script.onerror = function () {
        script.remove();
        loading.delete(name);
        reject(new Error(name + ' cannot be loaded'));
      };
      document.head.appendChild(script);
    });
    loading.set(name, promise);
    return promise;
  }

  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function pageLink(query, page, text, rel) {
    var a = element('a', 'search-' + rel, text);
    a.href = 'search.html?' + new URLSearchParams({ q: query, p: String(page) }).toString();
    a.rel = rel;
    return a;
  }

  function countText(count) {
    return count === 0 ? words.none : words.count(count);
  }

  function renderSnippet(record, terms) {
    var p = element('p', 'search-snippet');
    var line = snippetLine(record, terms);
    if (!line) return p;
    var s = snippet(line[0], line[1], terms), at = 0;
    if (s.before) p.appendChild(document.createTextNode('\u2026'));
    s.marks.forEach(function (m) {
      p.appendChild(document.createTextNode(s.text.slice(at, m[0])));
      p.appendChild(element('mark', '', s.text.slice(m[0], m[1])));
      at = m[1];
    });
    p.appendChild(document.createTextNode(s.text.slice(at)));
    if (s.after) p.appendChild(document.createTextNode('\u2026'));
    return p;
  }

  function renderResult(record, terms, board) {
    var li = element('li', 'search-result');
    var a = element('a', 'search-link');
    var thread = recordThread(record);
    a.href = (board ? board.dir + '/' : '') + (thread ? 't/' + thread + '.html#m' + record[0] : 'm/' + record[0] + '.html');
    if (board) {
      li.appendChild(element('span', 'search-board', board.name));
      li.appendChild(document.createTextNode(' '));
    }
    a.appendChild(element('span', 'search-number', '#' + record[0]));
    a.appendChild(document.createTextNode(' '));
    a.appendChild(element('span', 'search-title', record[1] === '' ? words.noTitle : record[1]));
    li.appendChild(a);
    li.appendChild(document.createTextNode(' '));
    li.appendChild(element('span', 'search-handle', record[2]));
    li.appendChild(document.createTextNode(' '));
    li.appendChild(element('span', 'search-date', record[4]));
    li.appendChild(renderSnippet(record, terms));
    return li;
  }

  // Shows one page of results: the count, the list and the links to the pages beside it.
  function render(view, records, count, hasMore) {
    view.results.textContent = '';
    view.count = element('p', 'search-count', countText(count));
    view.count.id = 'search-count';
    view.results.appendChild(view.count);
    if (records.length > 0) {
      var first = (view.page - 1) * PAGE_SIZE + 1;
      var list = element('ol', 'search-list');
      list.start = first;
      records.forEach(function (record) {
        list.appendChild(renderResult(record, view.terms, view.boardOf ? view.boardOf.get(record) : null));
      });
      view.results.appendChild(list);
    }
    var nav = element('p', 'search-pages');
    if (view.page > 1) nav.appendChild(pageLink(view.query, view.page - 1, words.previous, 'prev'));
    if (hasMore) {
      if (view.page > 1) nav.appendChild(document.createTextNode(' '));
      nav.appendChild(pageLink(view.query, view.page + 1, words.more, 'next'));
    }
    if (nav.firstChild) view.results.appendChild(nav);
  }

  function recordOf(firsts, n) {
    var shard = textShards.get(textShardOf(firsts, n));
    var record = shard && shard.get(n);
    if (!record) throw new Error('message ' + n + ' is not in the text shards');
    return record;
  }

  // The candidates that hold the term on one of their lines, loading their text shards one by one.
  async function confirmedNumbers(term, candidates, firsts) {
    var groups = [];
    candidates.forEach(function (n) {
      var shard = textShardOf(firsts, n), last = groups[groups.length - 1];
      if (last && last.shard === shard) last.numbers.push(n);
      else groups.push({ shard: shard, numbers: [n] });
    });
    var found = [];
    for (var g = 0; g < groups.length; g++) {
      for (var ahead = g + 1; ahead < Math.min(groups.length, g + 3); ahead++)
        load(textShards, 't', groups[ahead].shard).catch(function () {});
      await load(textShards, 't', groups[g].shard);
      groups[g].numbers.forEach(function (n) {
        if (recordLines(recordOf(firsts, n)).some(function (line) { return line[1].indexOf(term) >= 0; }))
          found.push(n);
      });
      textShards.delete(groups[g].shard);
    }
    return found;
  }

  // The numbers of the messages that hold the term, in number order, with its posting shards loaded
  // first.  A term of up to three characters is its key's list; a longer one is in the lines of the
  // line shards that all its keys name, each line with the messages that hold it, unless the text
  // shards of the messages that hold all its keys are fewer bytes: then it is confirmed on those.
  async function termNumbers(term, bits, firsts) {
    var lists = termKeys(term).map(function (key) {
      var shard = postingShards.get(keyShard(key, bits));
      var code = shard && shard.get(key);
      return code === undefined ? { numbers: [], lineShards: [] } : keyLists(code);
    });
    if (Array.from(term).length <= 3) return lists[0].numbers;
    var shards = lists.map(function (l) { return l.lineShards; }).reduce(intersect);
    var candidates = lists.map(function (l) { return l.numbers; }).reduce(intersect);
    var texts = new Set(candidates.map(function (n) { return textShardOf(firsts, n); }));
    if (texts.size * sizes.text < shards.length * sizes.line * Math.max(1, firsts.length))
      return confirmedNumbers(term, candidates, firsts);
    await Promise.all(shards.map(function (n) { return load(lineShards, 'l', n); }));
    var found = [];
    shards.forEach(function (n) {
      var list = lineShards.get(n);
      for (var i = 0; i + 1 < list.length; i += 2)
        if (list[i].indexOf(term) >= 0) found.push(decodePostings(list[i + 1]));
    });
    return union(found);
  }

  // The numbers of the loaded board's messages that hold every term, in number order.
  async function boardNumbers(bits, firsts, terms) {
    var shards = new Set();
    terms.forEach(function (term) {
      termKeys(term).forEach(function (key) { shards.add(keyShard(key, bits)); });
    });
    await Promise.all(Array.from(shards).map(function (n) { return load(postingShards, '', n); }));
    var lists = [];
    for (var i = 0; i < terms.length; i++) lists.push(await termNumbers(terms[i], bits, firsts));
    lists.sort(function (a, b) { return a.length - b.length; });
    return lists.reduce(intersect);
  }

  function resultOf(n) {
    var shard = resultShards.get(n >> sizes.span);
    var record = shard && shard.get(n);
    if (!record) throw new Error('message ' + n + ' is not in the result shards');
    return record;
  }

  // Shows a page from the one text shard that holds all its messages, or else from their result
  // shards, loading the text shards of those alone whose snippet may be a text line: those with
  // no field that holds every term.
  async function run(view) {
    var numbers = await boardNumbers(view.bits, view.firsts, view.terms);
    var from = (view.page - 1) * PAGE_SIZE, to = from + PAGE_SIZE, shown = numbers.slice(from, to), texts = shown;
    if (new Set(shown.map(function (n) { return textShardOf(view.firsts, n); })).size > 1) {
      var results = new Set(shown.map(function (n) { return n >> sizes.span; }));
      await Promise.all(Array.from(results).map(function (n) { return load(resultShards, 'r', n); }));
      texts = shown.filter(function (n) { return !fieldsShowAll(resultOf(n), view.terms); });
    }
    var needed = new Set(texts.map(function (n) { return textShardOf(view.firsts, n); }));
    await Promise.all(Array.from(needed).map(function (n) { return load(textShards, 't', n); }));
    var fromText = new Set(texts);
    render(view, shown.map(function (n) { return fromText.has(n) ? recordOf(view.firsts, n) : resultOf(n); }),
           numbers.length, numbers.length > to);
  }

  // Every record of the loaded board that holds every term, in number order.
  async function boardMatches(bits, firsts, terms) {
    var numbers = await boardNumbers(bits, firsts, terms);
    var needed = Array.from(new Set(numbers.map(function (n) { return textShardOf(firsts, n); })));
    var found = [];
    for (var i = 0; i < needed.length; i++) {
      await load(textShards, 't', needed[i]);
      numbers.forEach(function (n) {
        if (textShardOf(firsts, n) === needed[i]) found.push(recordOf(firsts, n));
      });
      textShards.delete(needed[i]);
    }
    return found;
  }

  // The host's search: each board's index in the order of the page, one board's shards at a time.
  async function runHost(view, boards) {
    var found = [];
    view.boardOf = new Map();
    for (var b = 0; b < boards.length; b++) {
      var board = boards[b];
      base = board.dir + '/';
      postingShards = new Map();
      lineShards = new Map();
      textShards = new Map();
      (await boardMatches(board.bits, board.firsts, view.terms)).forEach(function (record) {
        view.boardOf.set(record, board);
        found.push(record);
      });
    }
    var from = (view.page - 1) * PAGE_SIZE, to = from + PAGE_SIZE;
    render(view, found.slice(from, to), found.length, found.length > to);
  }

  // The boards that a host's search page lists, or null on a board's own page.
  function hostBoards() {
    var list = document.getElementById('search-boards');
    if (!list) return null;
    return Array.from(list.children).map(function (item) {
      return {
        dir: item.getAttribute('data-dir'), name: item.textContent,
        bits: parseInt(item.getAttribute('data-shard-bits'), 10) || 0,
        firsts: numbersOf(item.getAttribute('data-text-firsts'))
      };
    });
  }

  function numbersOf(text) {
    return (text || '').split(' ').filter(Boolean).map(Number);
  }

  function start() {
    var results = document.getElementById('search-results');
    if (!results) return;
    var notice = document.getElementById('search-nojs');
    if (notice) notice.remove();
    var form = document.getElementById('search-form');
    if (form) form.hidden = false;
    var params = new URLSearchParams(root.location.search);
    var query = params.get('q') || '';
    var page = parseInt(params.get('p') || '1', 10);
    var input = document.getElementById('search-q');
    if (input) input.value = query;
    var view = {
      results: results, query: query, terms: queryTerms(query),
      page: page >= 1 && page <= 1e6 ? page : 1,
      bits: parseInt(results.getAttribute('data-shard-bits'), 10) || 0,
      firsts: numbersOf(results.getAttribute('data-text-firsts'))
    };
    if (view.terms.length === 0) {
      results.setAttribute('data-state', 'done');
      return;
    }
    results.setAttribute('data-state', 'searching');
    var boards = hostBoards();
    (boards ? runHost(view, boards) : run(view)).then(function () {
      results.setAttribute('data-state', 'done');
    }, function () {
      results.textContent = '';
      results.appendChild(element('p', 'search-error', words.broken));
      results.setAttribute('data-state', 'error');
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(typeof window !== 'undefined' ? window : this);
