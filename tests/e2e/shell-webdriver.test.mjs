// The real program driven through WebKitWebDriver: it opens window main on the packed page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { HAVE_DRIVER, startSession } from './helpers/webdriver.mjs';

test('the automation build opens the packed page in window main and can be driven', { skip: !HAVE_DRIVER && 'needs the test build and WebKitWebDriver', timeout: 120000 }, async () => {
  const session = await startSession();
  try {
    assert.equal(session.capabilities.browserName, 'Kestrova Desktop');
    assert.equal(session.capabilities.browserVersion, '0.1.3');
    assert.equal(await session.url(), 'ksv://app.localhost/index.html');
    const facts = await session.execute(
      'return { origin: location.origin, api: typeof window.KSV_shellScriptApi, lib: typeof window.LightweightCharts };');
    assert.deepEqual(facts, { origin: 'ksv://app.localhost', api: 'object', lib: 'object' });
    const bar = await session.findCss('#ksv-desktop-titlebar');
    assert.ok(bar);
    const png = await session.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    if (process.env.KSV_SCREENSHOT_DIR) fs.writeFileSync(`${process.env.KSV_SCREENSHOT_DIR}/shell-webdriver.png`, png);
  } finally {
    await session.close();
  }
});
