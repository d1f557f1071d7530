// The Sources view's state: the device list and the source editor, which survives view switches;
// only its own buttons end it.

import type { App, ViewState } from '../app.svelte';
import { ask } from '../app.svelte';
import { invoke, open_dialog } from '../bridge';
import { base_name } from '../words';
import type { DeviceList, LabelList, Point, SourceRecord } from '../records';
import {
  VIDEO_EXTENSIONS, build_source_kind, deep_copy, keep_known, kind_fields, new_source_defaults, source_name_for, with_config_defaults,
  type KindFields,
} from '../sources';

export class SourcesState implements ViewState {
  devices = $state.raw<DeviceList | null>(null);
  edited_source = $state<SourceRecord | null>(null);
  edit = $state<KindFields>({ kind: 'webcam', device: '', url: '', monitor: 0, window: '', path: '', realtime: true });
  edit_labels = $state.raw<LabelList | null>(null);
  label_search = $state('');
  drawing_mask = $state(false);
  mask_points = $state.raw<Point[]>([]);

  private readonly app: App;

  constructor(app: App) {
    this.app = app;
  }

  shown(): Promise<void> | void {
    if (this.devices === null) return this.load_devices();
  }

  async load_devices(): Promise<void> {
    try {
      this.devices = await invoke('list_devices');
      this.app.succeed('devices');
    } catch (error) {
      this.app.fail('devices', error);
    }
  }

  async open_source_editor(source?: SourceRecord): Promise<void> {
    if (this.devices === null) await this.load_devices();
    const record = source ? deep_copy($state.snapshot(source) as SourceRecord) : new_source_defaults(this.devices);
    record.config = with_config_defaults(record.config);
    this.edited_source = record;
    this.edit = kind_fields(record.kind, this.devices);
    try {
      this.edit_labels = await this.app.labels_for(record.config.model ?? 'standard');
    } catch {
      return;
    }
    this.drawing_mask = false;
    this.mask_points = [];
    this.app.view = 'sources';
  }

  async reload_edit_labels(model: string): Promise<void> {
    const labels = await this.app.labels_for(model);
    this.edit_labels = labels;
    const config = this.edited_source?.config;
    if (config) config.classes = keep_known(config.classes ?? [], labels);
  }

  async set_source_model(model: string): Promise<void> {
    if (!this.edited_source) return;
    this.edited_source.config.model = model;
    await this.reload_edit_labels(model).catch(() => {});
  }

  async choose_video_file(): Promise<void> {
    let path: string | null;
    try {
      path = await open_dialog({ multiple: false, title: 'Choose a video file', filters: [{ name: 'Video', extensions: VIDEO_EXTENSIONS }] });
      this.app.succeed('dialog');
    } catch (error) {
      this.app.fail('dialog', error);
      return;
    }
    if (typeof path !== 'string') return;
    this.edit.path = path;
    if (this.edited_source && this.edited_source.name === '') this.edited_source.name = base_name(path);
  }

  finish_mask(): void {
    if (this.edited_source && this.mask_points.length >= 3) {
      this.edited_source.config.masks = [...(this.edited_source.config.masks ?? []), this.mask_points.map((p) => [p[0], p[1]] as Point)];
    }
    this.mask_points = [];
    this.drawing_mask = false;
  }

  async save_source(): Promise<void> {
    const source = this.edited_source;
    if (!source) return;
    const kind = build_source_kind(this.edit);
    source.name = source_name_for(source.name, this.edit);
    const config = $state.snapshot(source.config);
    try {
      if (source.id > 0) {
        await invoke('update_source', { id: source.id, name: source.name, kind, config });
      } else {
        source.id = await invoke('add_source', { name: source.name, kind, config });
      }
      this.app.succeed('save_source');
    } catch (error) {
      this.app.fail('save_source', error);
      return;
    }
    await this.app.refresh_app_info();
    this.edited_source = null;
    this.app.view = 'monitor';
  }

  async confirm_remove_source(source: SourceRecord): Promise<void> {
    if (!ask(`Remove "${source.name}" and its rules?`)) return;
    try {
      await invoke('remove_source', { id: source.id });
    } catch {
      return;
    }
    if (this.edited_source?.id === source.id) this.edited_source = null;
    await this.app.refresh_app_info();
  }
}
