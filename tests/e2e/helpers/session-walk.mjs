// One trader's session, run inside the page: indicator panels, every drawer, two theme changes,
// timeframe, symbol, the cycle comparison, the chart grid, pan and zoom, a replay and a window
// resize, with the screen checked after every step. The same function runs in Chromium (input
// through the test's real mouse and keyboard) and in the real program (input as DOM events, the
// window size and screenshots through the test harness); host, checks and steps come from
// helpers/walk-kit.mjs.
//
//   const report = await page.evaluate(walkScript(sessionWalk, { label: '1600x1000', resizeTo: [1280, 800] }));
//   report.steps   // [{ step, failures: [{ check, detail }], shot }]
//   `shootEveryStep: true` saves a screenshot after every step, not only after a failed one.
import { walkScript, describeFailures } from './walk-kit.mjs';

export { walkScript, describeFailures };

export async function sessionWalk(opts, kit) {
  const { top, host, frame, sleepUntil, $, clickEl, clickSel, visible, shownCharts, stackCharts, hasData, settle,
    unpaintedIndicators, step, state, drawerOpen, signInShown, openDrawers, candlesOf, chooseTheme, selectValue, tidy, keyState } = kit;
  const label = kit.label;

  await settle();
  await step('start', async () => {});

  await step('three indicator panels on', async () => {
    await clickSel('#btnIndicators');
    for (const id of ['toggleOpenInterest', 'toggleFunding', 'toggleRsi']) {
      // The switch is on one of the drawer's category tabs.
      await sleepUntil(() => visible($('#indicatorSearch')), 5000);
      const drawer = $('#indicatorSearch').closest('.premium-drawer, [id$=Popover], [id$=Drawer]') || top.document;
      for (const tab of [...drawer.querySelectorAll('[role=tab], [data-tab], [data-category]')].filter(visible)) {
        if (visible($(`#${id}`))) break;
        await clickEl(tab);
        await frame();
      }
      const el = await sleepUntil(() => $(`#${id}`) && visible($(`#${id}`)) && $(`#${id}`), 5000);
      if (!el) throw new Error(`#${id} is not shown`);
      if (!el.classList.contains('active')) await clickEl(el);
    }
    await clickSel('#btnIndicators');
  }, {
    wait: () => ['chartOpenInterest', 'chartFunding', 'chartRsiContainer'].every((id) => stackCharts(top).some((r) => r.id === id && hasData(r))) && !openDrawers().length,
  });

  for (const [button, drawer] of [['btnIndicators', 'indicatorsPopover'], ['btnConfluence', 'confluenceDrawer'], ['btnHeatmap', 'heatmapDrawer'],
    ['btnOrderbookHeatmap', 'orderbookHeatmapDrawer'], ['btnAlerts', 'alertsDrawer'], ['btnReplay', 'replayDrawer'], ['btnTools', 'toolsDrawer'],
    ['btnKsvAssistant', null]]) {
    const before = openDrawers();
    // Signed out, a drawer that needs an account asks for the sign-in instead.
    await step(`open ${button}`, () => clickSel(`#${button}`), { wait: () => signInShown() || openDrawers().length === 1 && (!drawer || drawerOpen(drawer) || openDrawers()[0] === drawer) || (!drawer && openDrawers().length >= 1) });
    const opened = openDrawers();
    await step(`close ${button}`, async () => {
      if (signInShown()) {
        const x = [...$('#authOverlay').querySelectorAll('button')].find((b) => visible(b) && /close/i.test(b.getAttribute('aria-label') || b.className || ''));
        if (x) await clickEl(x);
        else top.document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return;
      }
      const d = opened[0] && $(`#${opened[0]}`);
      const close = d && [...d.querySelectorAll('button')].find((b) => /close/i.test(b.id || '') || /close/i.test(b.getAttribute('aria-label') || ''));
      if (close && visible(close)) await clickEl(close);
      else await clickSel(`#${button}`);
    }, { wait: () => openDrawers().join() === before.join() && !signInShown() });
  }

  await step('theme Dark', () => chooseTheme('dark'), { wait: () => !top.document.documentElement.classList.contains('theme-light') && state().theme.id === 'dark' });
  await step('theme Light', () => chooseTheme('light'), { wait: () => top.document.documentElement.classList.contains('theme-light') && state().theme.id === 'light' });
  await step('theme Dark again', async () => {
    await chooseTheme('dark');
    await clickSel('#btnTools');
  }, { wait: () => !top.document.documentElement.classList.contains('theme-light') && state().theme.id === 'dark' && !drawerOpen('toolsDrawer') });

  await step('timeframe 1d', () => selectValue('timeframe', '1d'), { wait: () => candlesOf(top, 86400) });
  await step('symbol ETHUSDT', () => selectValue('symbolSelect', 'ETHUSDT'), { wait: () => top.KSV_actions.getCurrentSymbol() === 'ETHUSDT' && top.KSV_state.state.market.candles.at(-1).close < 20000 });
  await step('symbol BTCUSDT', () => selectValue('symbolSelect', 'BTCUSDT'), { wait: () => top.KSV_actions.getCurrentSymbol() === 'BTCUSDT' && top.KSV_state.state.market.candles.at(-1).close > 20000 });

  await step('cycle comparison open', async () => {
    await clickSel('#btnCycles');
    await clickSel('.cycles-item[data-cycle-slug="from-low-to-low-comparison"]');
    if (openDrawers().length) await clickSel('#btnCycles');
  }, { wait: () => visible($('#cyclesPanel')) && shownCharts(top).some((r) => /^cyclesChart/.test(r.id) && hasData(r)) && !openDrawers().length });
  await step('cycle comparison closed', async () => {
    const close = [...top.document.querySelectorAll('#cyclesPanel button')].find((b) => /close/i.test(b.getAttribute('aria-label') || b.title || b.className));
    if (close && visible(close)) await clickEl(close);
    else {
      await clickSel('#btnCycles');
      await clickSel('.cycles-item[data-cycle-slug="from-low-to-low-comparison"]');
      await clickSel('#btnCycles');
    }
  }, { wait: () => !visible($('#cyclesPanel')) && !openDrawers().length });

  const cellsReady = (n) => () => {
    const cells = [...top.document.querySelectorAll('#multiGrid iframe')].filter(visible);
    return cells.length === n && cells.every((f) => {
      const w = f.contentWindow;
      const s = w && w.KSV_actions && w.KSV_actions.getState();
      return s && s.ui.initialLoadComplete && w.KSV_actions.candleSeries.data().length > 0;
    });
  };
  // Each cell is a whole terminal that starts up: they get longer.
  await step('two cells', () => clickSel('#layoutSwitch .layout-opt[data-layout="2"]'), { wait: cellsReady(2), timeoutMs: 45000 });
  await step('four cells', () => clickSel('#layoutSwitch .layout-opt[data-layout="4"]'), { wait: cellsReady(4), timeoutMs: 45000 });
  // From the grid on, after every step.
  kit.keepIndicators();
  await step('one chart', () => clickSel('#layoutSwitch .layout-opt[data-layout="1"]'), {
    wait: () => !top.document.querySelector('#multiGrid iframe') && visible($('#chartMain')) && !unpaintedIndicators(top).length,
  });

  const mainBox = () => stackCharts(top).find((r) => r.id === 'chartMain');
  let rangeBefore = null;
  await step('pan', async () => {
    const m = mainBox();
    rangeBefore = m.chart.timeScale().getVisibleLogicalRange();
    const b = m.box.getBoundingClientRect();
    await host.drag(b.left + b.width * 0.5, b.top + b.height * 0.5, b.left + b.width * 0.5 + 220, b.top + b.height * 0.5);
  }, { wait: () => { const r = mainBox().chart.timeScale().getVisibleLogicalRange(); return r && rangeBefore && r.to < rangeBefore.to - 5; } });
  await step('zoom', async () => {
    const m = mainBox();
    rangeBefore = m.chart.timeScale().getVisibleLogicalRange();
    const b = m.box.getBoundingClientRect();
    for (let i = 0; i < 3; i++) await host.wheel(b.left + b.width * 0.4, b.top + b.height * 0.5, -240);
  }, { wait: () => { const r = mainBox().chart.timeScale().getVisibleLogicalRange(); return r && rangeBefore && (r.to - r.from) < (rangeBefore.to - rangeBefore.from) * 0.9; } });

  await step('replay start', async () => {
    await clickSel('#btnReplay');
    await clickSel('[data-historic-preset="covid-crash"]');
    await clickSel('[data-historic-timeframe="4h"]');
    await clickSel('#replayStartBtn');
  }, { wait: () => state().replay.active && !openDrawers().length });
  let cursor = null;
  await step('replay step', async () => {
    cursor = state().replay.cursorTimeSec;
    if (state().replay.playing) await clickSel('#replayPlayPause');
    cursor = state().replay.cursorTimeSec;
    await clickSel('#replayStepForward');
  }, { wait: () => state().replay.active && state().replay.cursorTimeSec > cursor });
  await step('replay exit', () => clickSel('#replayExitBtn'), { wait: () => !state().replay.active && !$('#replayToolbar').classList.contains('open') });


  await step('typing in the chat', async () => {
    const launcher = $('.live-chat-launcher');
    if (launcher && visible(launcher) && !visible($('.live-chat-input'))) await clickEl(launcher);
    const input = await sleepUntil(() => visible($('.live-chat-input')) && $('.live-chat-input'), 5000);
    if (!input) throw new Error('the chat input is not shown');
    const before = keyState();
    await clickEl(input);
    const signIn = signInShown;
    const active = top.document.activeElement;
    const focused = active === input;
    await host.type('crhi');
    const after = keyState();
    if (!focused && !signIn()) throw new Error(`a click on the chat input left the focus on ${active ? active.tagName + '.' + active.className : 'nothing'} and opened no sign-in`);
    if (after !== before && !signIn()) throw new Error(`typing into the chat changed the terminal: ${before} -> ${after}`);
    if (focused && !input.value.endsWith('crhi')) throw new Error(`the chat input holds "${input.value}"`);
  }, { crosshair: false });
  await step('chat closed', async () => {
    if (signInShown()) top.document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await tidy();
    const launcher = $('.live-chat-launcher');
    const input = $('.live-chat-input');
    if (input) { input.value = ''; input.blur(); }
    if (visible(input) && launcher && visible(launcher)) await clickEl(launcher);
  }, { crosshair: false });
  await step('typing in the indicator search', async () => {
    await tidy();
    await clickSel('#btnIndicators');
    const input = await sleepUntil(() => visible($('#indicatorSearch')) && $('#indicatorSearch'), 5000);
    if (!input) throw new Error('the indicator search is not shown');
    await clickEl(input);
    const before = keyState();
    await host.type('crh');
    const after = keyState();
    if (top.document.activeElement !== input) throw new Error('a click on the search field did not focus it');
    if (after !== before) throw new Error(`typing into the search changed the terminal: ${before} -> ${after}`);
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await clickSel('#btnIndicators');
  }, { wait: () => !openDrawers().length });

  if (opts.resizeTo) {
    const [w0, h0] = [top.innerWidth, top.innerHeight];
    await step(`window ${opts.resizeTo.join('x')}`, () => host.resize(opts.resizeTo[0], opts.resizeTo[1]), { wait: () => top.innerWidth === opts.resizeTo[0] });
    await step(`window ${w0}x${h0}`, () => host.resize(w0, h0), { wait: () => top.innerWidth === w0 });
  }
  return { label, steps: kit.steps };
}
