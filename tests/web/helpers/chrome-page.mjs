// The page chrome of web/index.html in jsdom, wired the way the controller wires it: templates
// mounted, the drawer and top bar engines behind a small action facade, then KSV_ui.setup().
//
//   const p = chromePage({ storage: { ksv_tools_drawer_open: '1' } });
//   p.click('#btnTools'); p.key('Escape'); p.isOpen('toolsDrawer'); p.navigations (reloads asked for)
//   options: storage (initial local storage), width (window.innerWidth), setup (false: stop before
//            KSV_ui.setup), facade (extra facade members), globals, html (another page).
import fs from 'node:fs';
import path from 'node:path';
import { loadScripts, memoryStorage, WEB } from './load-scripts.mjs';

export const CHROME_SCRIPTS = [
  'js/core/constants.js', 'js/core/engine-context.js', 'js/core/lifecycle.js', 'js/ui/key-dispatch.js', 'js/ui/outside-click.js', 'js/ui/drawer-shell.js', 'js/core/storage-policy.js', 'js/utils/colors.js',
  'js/ui/dialog.js', 'js/ui/toast.js', 'js/ui/templates.js', 'js/ui/events.js', 'js/core/terminal-state.js',
  'js/ui/drawers.js', 'js/ui/topbar.js',
];

export function indexBody() {
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  // The markup only: no script of the page runs in these tests.
  return html.replace(/<script\b[\s\S]*?<\/script>/g, '').replace(/<link\b[^>]*>/g, '');
}

export function chromePage(options = {}) {
  const storage = memoryStorage({ initial: options.storage || {} });
  const w = loadScripts(options.scripts || CHROME_SCRIPTS, {
    dom: options.html || indexBody(),
    localStorage: storage,
    globals: options.globals,
  });
  // jsdom cannot navigate: a page reload shows up here instead of on the console.
  const navigations = [];
  const vc = w.__dom.virtualConsole;
  vc.removeAllListeners('jsdomError');
  vc.on('jsdomError', (e) => {
    if (/navigation/i.test(e.message)) navigations.push(e.message);
    else console.error(e);
  });
  if (options.width) Object.defineProperty(w, 'innerWidth', { configurable: true, writable: true, value: options.width });
  w.KSV_templates.mount();
  const state = w.KSV_terminalState.createTerminalState({});
  const byId = (id) => w.document.getElementById(id);
  const drawers = w.KSV_drawers.createDrawers({ state, byId });
  const chrome = w.KSV_topbar.createTopbar({ byId, constants: w.KSV_constants });
  chrome.arrangeTopbarActions();
  const calls = [];
  w.KSV_actions = {
    getState: () => state,
    ...drawers,
    setTopbarMenuOpen: chrome.setTopbarMenuOpen,
    toggleTopbarMenu: chrome.toggleTopbarMenu,
    syncTopbarMenuForViewport: chrome.syncTopbarMenuForViewport,
    renderConfluenceBreakdown: () => calls.push('renderConfluenceBreakdown'),
    ...(options.facade || {}),
  };
  if (options.setup !== false) w.KSV_ui.setup();

  const $ = (sel) => w.document.querySelector(sel);
  const fire = (el, type, Ctor = w.MouseEvent, init = {}) => {
    const target = typeof el === 'string' ? $(el) : el;
    if (!target) throw new Error(`no element ${el}`);
    target.dispatchEvent(new Ctor(type, { bubbles: true, cancelable: true, ...init }));
    return target;
  };
  return {
    w, state, storage, drawers, chrome, calls, navigations, $,
    doc: w.document,
    byId,
    // A user's click: the pointer goes down on the element first, then the click.
    click(el) {
      const t = fire(el, 'pointerdown');
      fire(t, 'click');
      return t;
    },
    pointerDown: (el) => fire(el, 'pointerdown'),
    key(key, target = w.document.body) {
      return fire(target, 'keydown', w.KeyboardEvent, { key });
    },
    isOpen: (id) => byId(id).classList.contains('open'),
    openIds() {
      return [...w.document.querySelectorAll('.premium-drawer.open, .tools-popover.open')].map((el) => el.id).sort();
    },
  };
}
