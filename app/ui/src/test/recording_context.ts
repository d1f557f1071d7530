// A 2-D canvas context that records what is drawn: every method call with its arguments and the
// style in force at that moment, so tests can ask "what was stroked, in which colour and dash".

export interface Op {
  name: string;
  args: unknown[];
  strokeStyle: string;
  fillStyle: string;
  lineWidth: number;
  dash: number[];
  font: string;
}

export class RecordingContext {
  strokeStyle = '#000000';
  fillStyle = '#000000';
  lineWidth = 1;
  font = '10px sans-serif';
  ops: Op[] = [];
  private dash: number[] = [];
  // Text is 7 px per character wide, so label boxes have predictable sizes.
  static readonly CHAR_WIDTH = 7;

  private record(name: string, args: unknown[]): void {
    this.ops.push({
      name, args, strokeStyle: this.strokeStyle, fillStyle: this.fillStyle, lineWidth: this.lineWidth, dash: [...this.dash], font: this.font,
    });
  }

  setLineDash(segments: number[]): void { this.dash = [...segments]; this.record('setLineDash', [segments]); }
  measureText(text: string): TextMetrics { return { width: text.length * RecordingContext.CHAR_WIDTH } as TextMetrics; }
  clearRect(...a: number[]): void { this.record('clearRect', a); }
  drawImage(...a: unknown[]): void { this.record('drawImage', a); }
  fillRect(...a: number[]): void { this.record('fillRect', a); }
  strokeRect(...a: number[]): void { this.record('strokeRect', a); }
  beginPath(): void { this.record('beginPath', []); }
  closePath(): void { this.record('closePath', []); }
  moveTo(...a: number[]): void { this.record('moveTo', a); }
  lineTo(...a: number[]): void { this.record('lineTo', a); }
  arc(...a: number[]): void { this.record('arc', a); }
  fill(): void { this.record('fill', []); }
  stroke(): void { this.record('stroke', []); }
  fillText(...a: unknown[]): void { this.record('fillText', a); }

  named(name: string): Op[] {
    return this.ops.filter((o) => o.name === name);
  }

  // The texts written, in order.
  texts(): string[] {
    return this.named('fillText').map((o) => o.args[0] as string);
  }
}
