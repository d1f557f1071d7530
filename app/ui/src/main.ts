import { mount } from 'svelte';
import './app.css';
import AppRoot from './AppRoot.svelte';
import { Page } from './lib/page';

declare global {
  interface Window {
    // The stored theme, put on the page by the program before the page's scripts run.
    __VISTREL_THEME__?: string;
  }
}

const page = new Page();
// Start from the stored theme, so the page never paints a default theme before its settings load.
const theme = window.__VISTREL_THEME__;
if (theme === 'dark' || theme === 'light' || theme === 'system') page.settings.page_settings.theme = theme;
mount(AppRoot, { target: document.getElementById('app')!, props: { page } });
