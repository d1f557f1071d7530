// Addresses of the program's media scheme: preview frames and stored files.

import { media_origin } from './bridge';

export function frame_url(id: number, seq: number): string {
  return `${media_origin()}/frame/${id}?s=${seq}`;
}

export function file_url(path: string): string {
  return `${media_origin()}/file?p=${encodeURIComponent(path)}`;
}
