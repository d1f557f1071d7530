// Secrets of the addresses in a text, hidden before the text is shown.

const URL_END = new Set([' ', '\t', '\n', '\r', '"', "'", '<', '>', '`']);

// "a=1&b&c=" → "a=***&***&c=": every value hidden, the names kept so a message still says what was sent.
function mask_query(query: string): string {
  return query
    .split('&')
    .map((piece) => {
      const eq = piece.indexOf('=');
      if (eq >= 0) return eq + 1 < piece.length ? piece.slice(0, eq + 1) + '***' : piece;
      return piece.length > 0 ? '***' : piece;
    })
    .join('&');
}

// Hides the secrets of every URL in a text, as the program does in its own messages, so stream
// addresses can be shown outside the source editor: the user information ("scheme://user:password@host"
// becomes "scheme://***@host") and every query value ("?user=***&pwd=***"). The user information ends at
// the URL's last "@", which also hides a password holding "/", "?" or "#"; the query starts at the first
// "?" after it and ends at "#".
export function mask_credentials(text: string): string {
  let out = '';
  let pos = 0;
  while (pos < text.length) {
    const sep = text.indexOf('://', pos);
    if (sep < 0) break;
    const start = sep + 3;
    let end = start;
    while (end < text.length && !URL_END.has(text[end])) end++;
    const url = text.slice(start, end);
    const at = url.lastIndexOf('@');
    const user = at > 0 ? '***' : url.slice(0, Math.max(at, 0));
    const rest = at >= 0 ? url.slice(at) : url;
    const q = rest.indexOf('?');
    let shown = rest;
    if (q >= 0) {
      const hash = rest.indexOf('#', q);
      const query = hash >= 0 ? rest.slice(q + 1, hash) : rest.slice(q + 1);
      shown = rest.slice(0, q + 1) + mask_query(query) + (hash >= 0 ? rest.slice(hash) : '');
    }
    out += text.slice(pos, start) + user + shown;
    pos = end;
  }
  return out + text.slice(pos);
}
