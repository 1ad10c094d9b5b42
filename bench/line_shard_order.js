// Which line shards a long term's covering triples name on a built search index, as the
// index assigns lines to shards (by the hash of the line) and as it would if each shard held
// a range of the lines in sorted order (UTF-8 byte order, shards filled to the same mean
// size of their lines written whole in turn), with the bytes of those shards, front-coded as
// the writer writes them.  Lines that share their beginning (titles
// numbered in turn, user IDs) then lie in a few shards instead of all of them.
//
//   node bench/line_shard_order.js SITE TERM...
//   node bench/line_shard_order.js --rewrite SITE
//
// SITE is a directory with search.js and search/ (say, that of bench/search.sh with KEEP=1).
// With TERM the terms of four characters or more are reported; with none, the three 4-grams
// held by the most distinct lines.  The sorted shards' sizes count each entry as written
// with JSON's escapes, so they come out a little off the writer's.  The site's line shards may be
// front-coded or hold their lines whole (as the writer before front coding wrote them).  --rewrite turns the
// site itself (copy it first, not as hard links) into one whose line shards hold sorted
// ranges, the posting shards' triples naming them, for the page and bench/search_query.py
// to be timed on.
'use strict';
const fs = require('fs'), path = require('path'), vm = require('vm');

const DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

function varint(value) {
  let text = '';
  for (; value >= 32; value = Math.floor(value / 32)) text += DIGITS[(value & 31) | 32];
  return text + DIGITS[value];
}

// The posting code of ascending positive numbers: base-64 varints of the differences, four or
// more numbers in a row as the first, a difference 0 and the count of the others.
function encodeNumbers(list) {
  let text = '', previous = 0;
  for (let i = 0; i < list.length;) {
    let run = 1;
    while (i + run < list.length && list[i + run] === list[i + run - 1] + 1) run++;
    text += varint(list[i] - previous);
    if (run >= 4) {
      text += varint(0) + varint(run - 1);
      previous = list[i + run - 1];
      i += run;
    } else {
      previous = list[i];
      i++;
    }
  }
  return text;
}

// The UTF-16 code units of the whole characters that the line shares with the one before it.
function sharedUnits(before, line) {
  let at = 0;
  while (at < before.length && at < line.length && before.codePointAt(at) === line.codePointAt(at))
    at += line.codePointAt(at) > 0xFFFF ? 2 : 1;
  return at;
}

// Sets each line's entry as the writer writes it in its sorted shard: the units it shares with
// the line before it there, its code, a space and the rest, in one string.  The lines are sorted.
function frontCode(lines) {
  let before = null;
  lines.forEach(l => {
    const units = before !== null && before.sorted === l.sorted ? sharedUnits(before.text, l.text) : 0;
    l.coded = JSON.stringify(varint(units) + l.code + ' ' + l.text.slice(units)) + ',';
    before = l;
  });
}

// Writes the sorted line shards over the site's and each triple's list of line shards in its posting shard.
function rewrite(dir, lines, shards, sortedOf) {
  const entries = [];
  lines.forEach(l => (entries[l.sorted] = entries[l.sorted] || []).push(l.coded));
  for (let n = 0; n < shards; n++)
    fs.writeFileSync(path.join(dir, 'l' + String(n).padStart(3, '0') + '.js'),
                     'searchSortedLines(' + n + ',[\n' + (entries[n] || []).join('') + ']);\n');
  fs.readdirSync(dir).filter(f => /^\d+\.js$/.test(f)).forEach(f => {
    let args;
    vm.runInNewContext(fs.readFileSync(path.join(dir, f), 'utf8'), { searchPostings() { args = Array.from(arguments); } });
    const cps = Array.from(args[1]), codes = args[2].split(' ');
    for (let i = 0; 3 * i + 2 < cps.length; i++) {
      const key = cps.slice(3 * i, 3 * i + 3).join(''), dot = codes[i].indexOf('.');
      if (dot >= 0)
        codes[i] = codes[i].slice(0, dot + 1) + encodeNumbers([...sortedOf.get(key)].sort((a, b) => a - b).map(s => s + 1));
    }
    args[1] = JSON.stringify(args[1]);
    args[2] = JSON.stringify(codes.join(' '));
    fs.writeFileSync(path.join(dir, f), 'searchPostings(' + args.join(',') + ');\n');
  });
}

function main() {
  const rewriting = process.argv[2] === '--rewrite';
  const [site, ...queries] = process.argv.slice(rewriting ? 3 : 2);
  if (!site) {
    console.error('usage: node bench/line_shard_order.js SITE TERM... | --rewrite SITE');
    process.exit(2);
  }
  const api = require(path.resolve(site, 'search.js'));
  const dir = path.join(site, 'search');
  const lines = [], hashedBytes = [];
  fs.readdirSync(dir).filter(f => /^l\d+\.js$/.test(f)).sort().forEach(f => {
    const n = +f.slice(1, -3);
    hashedBytes[n] = fs.statSync(path.join(dir, f)).size;
    const take = list => {
      for (let i = 0; i + 1 < list.length; i += 2)
        lines.push({ text: list[i], code: list[i + 1], hashed: n,
                     entry: JSON.stringify(list[i]) + ',' + JSON.stringify(list[i + 1]) + ',\n' });
    };
    vm.runInNewContext(fs.readFileSync(path.join(dir, f), 'utf8'), {
      searchLines(_, list) { take(list); },
      searchSortedLines(_, list) { take(api.sharedLines(list)); }
    });
  });
  const shards = hashedBytes.length, wrapper = Buffer.byteLength('searchSortedLines(000,[\n]);\n');
  lines.forEach(l => { l.bytes = Buffer.byteLength(l.entry); });
  const total = lines.reduce((sum, l) => sum + l.bytes, 0);
  lines.sort((a, b) => Buffer.compare(Buffer.from(a.text), Buffer.from(b.text)));
  const sortedBytes = [];
  let shard = 0, filled = 0;
  lines.forEach(l => {
    if (filled >= total / shards && shard + 1 < shards) {
      shard++;
      filled = 0;
    }
    l.sorted = shard;
    filled += l.bytes;
  });
  frontCode(lines);
  lines.forEach(l => { sortedBytes[l.sorted] = (sortedBytes[l.sorted] || wrapper) + Buffer.byteLength(l.coded); });
  const hashedOf = new Map(), sortedOf = new Map();
  lines.forEach(l => {
    new Set(api.lineKeys(l.text).filter(k => Array.from(k).length === 3)).forEach(k => {
      if (!hashedOf.has(k)) {
        hashedOf.set(k, new Set());
        sortedOf.set(k, new Set());
      }
      hashedOf.get(k).add(l.hashed);
      sortedOf.get(k).add(l.sorted);
    });
  });
  function named(of, term, sizes) {
    const sets = api.termKeys(term).map(k => of.get(k) || new Set());
    const both = [...sets[0]].filter(s => sets.every(set => set.has(s)));
    return both.length + ' shards, ' + both.reduce((sum, s) => sum + sizes[s], 0) + ' bytes';
  }
  if (rewriting) {
    rewrite(dir, lines, shards, sortedOf);
    console.log('rewrote ' + shards + ' line shards and the lists of ' + sortedOf.size + ' triples');
    return;
  }
  // The length of the code of a triple's list of line shards.
  const codeLength = set => encodeNumbers([...set].sort((x, y) => x - y).map(n => n + 1)).length;
  let hashedCode = 0, sortedCode = 0;
  hashedOf.forEach((set, k) => {
    hashedCode += codeLength(set);
    sortedCode += codeLength(sortedOf.get(k));
  });
  let terms = [];
  queries.forEach(q => api.queryTerms(q).forEach(t => { if (Array.from(t).length > 3) terms.push(t); }));
  if (queries.length === 0) {
    const count = new Map();
    lines.forEach(l => {
      const cps = Array.from(l.text), seen = new Set();
      for (let i = 0; i + 4 <= cps.length; i++) seen.add(cps.slice(i, i + 4).join(''));
      seen.forEach(g => count.set(g, (count.get(g) || 0) + 1));
    });
    terms = [...count.entries()].sort((a, b) => b[1] - a[1]).slice(0, 3).map(e => e[0]);
  }
  console.log(lines.length + ' distinct lines in ' + shards + ' line shards, ' +
              hashedBytes.reduce((a, b) => a + b, 0) + ' bytes (sorted: ' + sortedBytes.reduce((a, b) => a + b, 0) + '); ' +
              'the triples\' lists of line shards: ' + hashedCode + ' characters (sorted: ' + sortedCode + ')');
  console.log('| term | lines that hold it | by hash | sorted |');
  console.log('|---|---:|---|---|');
  terms.forEach(t => {
    const holding = lines.filter(l => l.text.indexOf(t) >= 0).length;
    console.log('| ' + [t, holding, named(hashedOf, t, hashedBytes), named(sortedOf, t, sortedBytes)].join(' | ') + ' |');
  });
}

main();
