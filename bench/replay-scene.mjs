// Page side of the replay benchmarks, run in the page (pass it as source text: its own scope only).
// Replaces the main chart's history by `n` synthetic 4h candles ending at the last closed 4h bar, with
// RSI, MACD, Mayer Multiple, SMA, EMA and Bollinger on; returns the list.
export function loadSyntheticHistory(n) {
  const a = window.KSV_actions;
  const s = a.getState();
  const H4 = 4 * 3600;
  const end = Math.floor(Date.now() / 1000 / H4) * H4 - H4;
  const list = [];
  let price = 40000;
  for (let i = 0; i < n; i++) {
    const open = price;
    const close = Math.max(1000, open + Math.sin(i / 23) * 120 + Math.cos(i / 7) * 60);
    list.push({ time: end - (n - 1 - i) * H4, open, high: Math.max(open, close) + 40, low: Math.min(open, close) - 40, close, volume: 5e8 + (i % 13) * 1e7, baseVolume: 1e4 });
    price = close;
  }
  Object.assign(s.indicators, { rsi: true, macd: true, mayerMultiple: true, sma: true, ema: true, bollinger: true });
  a.ensureRsiChart();
  a.ensureMacdChart();
  a.ensureMayerMultipleChart();
  window.KSV_replayEngine.setLiveCandles(s, list);
  a.rebuildDerivedSeries({ preserveViewport: false });
  return list;
}
