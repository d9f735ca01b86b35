// Browser tests of the assistant: the hosted routes stay on the page's own origin (the page server
// answers them like the shell's asset server, with the page), so a test hands them to the hosted
// fixture; the gateway's fixed address is mapped onto the gateway fixture by the network guard
// (`forward: gatewayForward(gateway)` of openBrowser).
//
//   const gateway = await startModelGateway({ origins: [site.origin] });
//   const b = await openBrowser({ forward: gatewayForward(gateway) });
//   await routeHostedAssistant(b.context, site.origin, assistant);
const HOSTED = /^\/api\/assistant(?:-byok|-journal)?$/;

export const GATEWAY_ORIGIN = 'https://openrouter.ai';

export function gatewayForward(gateway) {
  return { [GATEWAY_ORIGIN]: gateway.url };
}

export async function routeHostedAssistant(context, siteOrigin, assistant) {
  assistant.allowOrigin(siteOrigin);
  await context.route((url) => url.origin === siteOrigin && HOSTED.test(url.pathname), async (route) => {
    const u = new URL(route.request().url());
    try {
      const response = await route.fetch({ url: `${assistant.url}${u.pathname}${u.search}` });
      await route.fulfill({ response });
    } catch {
      await route.abort('connectionrefused').catch(() => {});
    }
  });
}
