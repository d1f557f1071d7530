// The small words and figures the page's sentences are made of.

export function base_name(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}

export function percent(x: number): string {
  return `${Math.round(x * 100)}%`;
}

export function capitalize(text: string): string {
  return text.length === 0 ? text : text[0].toUpperCase() + text.slice(1);
}

// "1 event", "2 events", "0 events": every count the page writes goes through here.
export function count_text(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}
