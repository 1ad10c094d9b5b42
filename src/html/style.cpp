// style.css, readable from a phone's width up, light and dark, printable, and
// the texts in a fixed-width font that has Japanese glyphs, as they were written;
// and the icon every page names.
#include "html/site.h"

// Holds two constant texts, the style sheet and the SVG icon, as raw strings, so quotes and
// backslashes stand unescaped and each text ends only at its own closing delimiter. Rules take
// most colours from the custom properties on :root, which the dark and print blocks redefine.
// Those blocks work by order: at equal specificity the later rule wins, so print must follow dark,
// and the narrow-screen and print blocks must follow the rules they override. That is why the
// narrow block, having set .outline ol to .6rem, sets the outermost list to 0 again. The icon
// repeats the light link colour #0645ad literally, so a change to --link doesn't reach it.
const char html_style_sheet[] = R"css(:root {
  color-scheme: light dark;
  --text: #1b1b1b;
  --background: #fdfdfb;
  --muted: #5a5a5a;
  --link: #0645ad;
  --visited: #5a3696;
  --rule: #d0d0c8;
  --panel: #f2f2ec;
  --quote: #3a5a40;
  --bar: #8aa58e;
  --deleted: #a4262c;
  --ui-font: system-ui, -apple-system, "Hiragino Sans", "Hiragino Kaku Gothic ProN", "Yu Gothic UI", Meiryo,
    "Noto Sans CJK JP", "IPAPGothic", sans-serif;
  --text-font: "BIZ UDGothic", "Osaka-Mono", "MS Gothic", "Noto Sans Mono CJK JP", "Source Han Code JP",
    "IPAGothic", "VL Gothic", "TakaoGothic", monospace;
}

@media (prefers-color-scheme: dark) {
  :root {
    --text: #e6e6e1;
    --background: #16181a;
    --muted: #a8a8a0;
    --link: #8ab4f8;
    --visited: #c5a3ff;
    --rule: #3a3d40;
    --panel: #202326;
    --quote: #a8d5b0;
    --bar: #5f8f68;
    --deleted: #ff8a80;
  }
}

*, *::before, *::after { box-sizing: border-box; }

html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }

body {
  margin: 0 auto;
  max-width: 60rem;
  padding: 0 1rem 2rem;
  font-family: var(--ui-font);
  line-height: 1.6;
  color: var(--text);
  background: var(--background);
  overflow-wrap: anywhere;
}

a { color: var(--link); }
a:visited { color: var(--visited); }

.skip {
  position: absolute;
  left: -100vw;
  top: 0;
  padding: .5rem 1rem;
  background: var(--panel);
}
.skip:focus { left: 1rem; z-index: 1; }

header {
  border-bottom: 1px solid var(--rule);
  padding: .75rem 0 .5rem;
  margin-bottom: 1rem;
}
header .site { margin: 0; font-weight: bold; font-size: 1.1rem; }
header nav ul, .links, .pager ul, .pages ul {
  list-style: none;
  margin: .25rem 0 0;
  padding: 0;
  display: flex;
  flex-wrap: wrap;
  gap: .25rem 1rem;
}
[aria-current="page"] { font-weight: bold; }

h1 { font-size: 1.5rem; line-height: 1.3; margin: .5rem 0 1rem; }
h2 { font-size: 1.2rem; line-height: 1.3; margin: 1.5rem 0 .5rem; }

table { border-collapse: collapse; width: 100%; }
th, td {
  text-align: left;
  vertical-align: top;
  padding: .3rem .5rem;
  border-bottom: 1px solid var(--rule);
}
th { overflow-wrap: normal; }
td.number, td.count { text-align: right; white-space: nowrap; }
td.date { white-space: nowrap; }

dl.summary { display: grid; grid-template-columns: max-content 1fr; gap: .25rem 1rem; }
dl.summary dd { margin: 0; }

.outline {
  background: var(--panel);
  border: 1px solid var(--rule);
  padding: .5rem 1rem;
  margin-bottom: 1.5rem;
}
.outline ol { list-style: none; margin: 0; padding-left: 1.25rem; }
.outline > ol { padding-left: 0; }
/* Replies deeper than ten levels are shown at the tenth, so that a long chain fits a phone. */
.outline ol ol ol ol ol ol ol ol ol ol ol ol { padding-left: 0; }
.outline .by, .meta, .thread-size, .size, .stored { color: var(--muted); }

article {
  border-top: 1px solid var(--rule);
  padding-top: .5rem;
  margin-top: 1.5rem;
}
article:target { outline: 2px solid var(--bar); outline-offset: .25rem; }
article h2 { margin-top: .25rem; }
.number { color: var(--muted); font-weight: normal; }
.meta { margin: 0 0 .75rem; font-size: .95rem; }

.text {
  font-family: var(--text-font);
  white-space: pre-wrap;
  line-height: 1.5;
  overflow-x: auto;
  margin: 0 0 1rem;
}
/* Each run of lines is a pre, so that text browsers keep its lines; it looks as the text around it. */
.text pre { margin: 0; font: inherit; white-space: inherit; }
.text blockquote {
  margin: 0 0 0 .5rem;
  padding: 0 0 0 .75rem;
  border-left: .25rem solid var(--bar);
  color: var(--quote);
}
.text details summary { cursor: pointer; font-family: var(--ui-font); color: var(--muted); }

span.deleted { color: var(--deleted); font-weight: bold; }
article.deleted { border-top: 2px dashed var(--deleted); }
.orphan, .notice { font-style: italic; color: var(--muted); }

.attachment { padding: .5rem 0; }
.attachment img { max-width: 100%; height: auto; }
pre.attachment-text {
  font-family: var(--text-font);
  white-space: pre-wrap;
  overflow-wrap: anywhere;
  line-height: 1.5;
}

.search-form, .site-search { display: flex; flex-wrap: wrap; gap: .5rem; align-items: center; margin-bottom: 1rem; }
.search-form input, .site-search input { flex: 1 1 12rem; min-width: 0; font: inherit; padding: .3rem .5rem; }
.search-form button, .site-search button { font: inherit; padding: .3rem .8rem; }
.site-search { margin: .5rem 0 0; max-width: 30rem; }
/* The header's field is named by its label for screen readers; the button says what it does. */
.site-search label {
  position: absolute;
  width: 1px;
  height: 1px;
  overflow: hidden;
  clip: rect(0 0 0 0);
  white-space: nowrap;
}
.chart img { display: block; max-width: 100%; height: auto; }
.chart table { max-width: 24rem; }
.search-count { color: var(--muted); }
.search-list { padding-left: 2.5rem; }
.search-result { margin-bottom: .75rem; }
.search-link { font-weight: bold; }
.search-number { color: var(--muted); font-weight: normal; }
.search-handle, .search-date, .search-board { color: var(--muted); font-size: .95rem; }
.search-snippet {
  margin: .1rem 0 0;
  font-family: var(--text-font);
  white-space: pre-wrap;
  font-size: .95rem;
}
.search-snippet mark { background: #ffe066; color: #000; text-decoration: underline; }
.search-pages { display: flex; gap: 1rem; }
.search-error { color: var(--deleted); font-weight: bold; }

footer {
  border-top: 1px solid var(--rule);
  margin-top: 2rem;
  padding-top: .5rem;
  color: var(--muted);
  font-size: .9rem;
}

@media (max-width: 40rem) {
  body { padding: 0 .6rem 1.5rem; }
  th, td { padding: .25rem .3rem; font-size: .9rem; }
  .threads th:nth-child(6), .threads td:nth-child(6) { display: none; }
  .boards { display: block; overflow-x: auto; }
  .listing td.date { white-space: normal; }
  /* The time goes under the date, so that an attachment's name (eight and three letters) keeps its line. */
  .files td.date { white-space: normal; overflow-wrap: normal; }
  .files td:nth-child(2) { overflow-wrap: break-word; }
  .text { font-size: .9rem; }
  .outline { padding: .5rem; }
  .outline ol { padding-left: .6rem; }
  .outline > ol, .outline ol ol ol ol ol ol ol ol ol ol ol ol { padding-left: 0; }
  .search-list { padding-left: 1.5rem; }
}

@media print {
  :root { --text: #000; --background: #fff; --muted: #333; --link: #000; --visited: #000; }
  body { max-width: none; padding: 0; }
  .skip, header nav, .site-search, .links, .pager, .pages, .search-form, .search-pages { display: none; }
  .outline { border: none; background: none; padding: 0; }
  article { break-inside: auto; }
  article h2 { break-after: avoid; }
  .text { overflow: visible; font-size: 10pt; }
  .text a::after { content: " <" attr(href) ">"; }
}
)css";

// A page of lines on the archive's link colour, legible at 16 pixels on light and dark tabs.
const char html_icon[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect width="16" height="16" rx="3" fill="#0645ad"/>
<path d="M4 5h8M4 8h8M4 11h5" stroke="#fdfdfb" stroke-width="1.5" stroke-linecap="round"/>
</svg>
)svg";
