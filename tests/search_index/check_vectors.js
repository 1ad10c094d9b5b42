// Checks the pure functions of search.js against the vectors the C++ index
// writer makes (search_vectors):
//   node check_vectors.js SEARCH_VECTORS SEARCH_JS OUT.json
'use strict';
const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const vm = require('vm');

const [writer, script, out] = process.argv.slice(2);
childProcess.execFileSync(writer, [out]);
const vectors = JSON.parse(fs.readFileSync(out, 'utf8'));
const search = require(require('path').resolve(script));
let checks = 0;

for (const v of vectors.postings) {
  assert.deepStrictEqual(search.decodePostings(v.code), v.numbers, 'posting code ' + v.code);
  checks++;
}
for (const v of vectors.key_codes) {
  assert.deepStrictEqual(search.keyLists(v.code), { numbers: v.numbers, lineShards: v.line_shards },
                         'key code ' + v.code);
  checks++;
}
for (const code of vectors.malformed) {
  assert.throws(() => search.decodePostings(code), /malformed/, 'malformed code ' + code);
  checks++;
}
for (const v of vectors.normalized) {
  assert.strictEqual(search.normalize(v.text), v.normalized, 'normal form of ' + JSON.stringify(v.text));
  assert.deepStrictEqual(search.queryTerms(v.text), v.normalized === '' ? [] : [v.normalized], 'terms of ' + v.text);
  checks++;
}
for (const v of vectors.lines) {
  assert.deepStrictEqual(search.lineKeys(v.line), v.keys, 'keys of ' + JSON.stringify(v.line));
  // The keys of a term (which never holds a line feed) are keys of any line that holds it.
  const keys = new Set(v.keys);
  if (!v.line.includes('\n'))
    for (const key of search.termKeys(v.line)) assert.ok(keys.has(key), 'term key ' + key);
  checks++;
}
for (const v of vectors.shards) {
  const cps = Array.from(v.key).map((c) => c.codePointAt(0));
  const second = cps.length > 1 ? cps[1] : 0x110000;
  assert.strictEqual(search.keyHash(cps[0], second, cps[2]), v.hash, 'hash of ' + v.key);
  v.shards.forEach((shard, bits) => assert.strictEqual(search.keyShard(v.key, bits), shard, 'shard of ' + v.key));
  checks++;
}
{
  const shard = search.shardPostings(vm.runInNewContext(vectors.shard.keys), vm.runInNewContext(vectors.shard.codes));
  assert.deepStrictEqual(Array.from(shard.entries()), vectors.shard.entries, 'a posting shard');
  checks++;
}
for (const v of vectors.literals) {
  assert.strictEqual(vm.runInNewContext(v.literal), v.text, 'literal ' + v.literal);
  checks++;
}

// A line shard as the writer wrote it: each line whole again, with its code, in the shard's order.
{
  let got = null;
  vm.runInNewContext(vectors.line_shard.file, { searchSortedLines: (n, list) => { got = search.sharedLines(list); } });
  assert.deepStrictEqual(got, vectors.line_shard.lines, 'a line shard');
  checks++;
  // A line that shares more than the line before it holds is refused.
  for (const list of [['BB abc'], ['AB abcd', 'FB x'], ['g ab'], ['!B ab'], ['AB'], [' ab']])
    assert.throws(() => search.sharedLines(list), /malformed/, 'malformed line shard ' + JSON.stringify(list));
}

// The snippet marks the match on the stored line where its pieces map onto the normalised one.
const cases = [
  // [stored, normalised, terms, shown text, marked pieces]
  ['ｶﾀｶﾅです', 'カタカナです', ['タカ'], 'ｶﾀｶﾅです', ['ﾀｶ']],
  ['ｶﾞｲﾄﾞ', 'ガイド', ['ガイ'], 'ｶﾞｲﾄﾞ', ['ｶﾞｲ']],
  ['ＡＢＣabc', 'abcabc', ['bc'], 'ＡＢＣabc', ['ＢＣ', 'bc']],
  ['㍻の年', '平成の年', ['成'], '㍻の年', ['㍻']],
  ['same line', 'same line', ['line', 'same'], 'same line', ['same', 'line']],
  ['Straße', 'strasse', ['ss'], 'strasse', ['ss']],
];
for (const [shown, normalized, terms, text, marked] of cases) {
  const s = search.snippet(shown, normalized, terms);
  assert.strictEqual(s.text, text, 'snippet text of ' + shown);
  assert.deepStrictEqual(s.marks.map(([a, b]) => s.text.slice(a, b)), marked, 'marks on ' + shown);
  checks++;
}
const long = 'x'.repeat(300) + 'needle' + 'y'.repeat(300);
const cut = search.snippet(long, long, ['needle']);
assert.ok(cut.before && cut.after && cut.text.length <= 161, 'a long line is cut around the match');
assert.strictEqual(cut.text.slice(cut.marks[0][0], cut.marks[0][1]), 'needle');

assert.deepStrictEqual(search.queryTerms(' ＡＢ　ｶﾀ  ab ab '), ['ab', 'カタ'], 'query terms');
// The messages of a long term are the union of its lines' lists, which may share numbers.
assert.deepStrictEqual(search.union([[1, 5, 10], [2, 5, 9, 10], [], [10]]), [1, 2, 5, 9, 10], 'union of lists');
// A long term's keys cover it: offsets 0, 3, 6 ... and the last, each distinct key once.
assert.deepStrictEqual(search.termKeys('abcd'), ['abc', 'bcd'], 'keys of four characters');
assert.deepStrictEqual(search.termKeys('abcdef'), ['abc', 'def'], 'keys of six characters');
assert.deepStrictEqual(search.termKeys('abcdefghij'), ['abc', 'def', 'ghi', 'hij'], 'keys of ten characters');
assert.deepStrictEqual(search.termKeys('aaaaaaa'), ['aaa'], 'a repeated key once');
assert.deepStrictEqual(search.textShardOf([1, 60, 200], 59), 0);
assert.deepStrictEqual(search.textShardOf([1, 60, 200], 60), 1);
assert.deepStrictEqual(search.textShardOf([1, 60, 200], 5000), 2);
console.log(checks + ' vectors: ok');
