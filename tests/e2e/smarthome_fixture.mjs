// What the smart-home tests share: the fake's services (a dishwasher short
// of salt and a coffee machine with an empty water tank at Home Connect,
// one quiet device each at SmartThings and LG ThinQ, a Home Assistant
// server at hass.example.net with a coffee-beans sensor reading low), and
// the browser's part of the Home Assistant sign-in.
import assert from 'node:assert/strict'

const hcAppliance = (haId, name, type) => ({ haId, name, brand: 'Bosch', type, connected: true })

export function smartHomeSeed() {
  return {
    homeconnect: {
      token: 'hc-token-1',
      appliances: [hcAppliance('SIEMENS-DW1', 'Dishwasher', 'Dishwasher'), hcAppliance('BOSCH-CM2', 'Kitchen', 'CoffeeMaker')],
      status: {
        'SIEMENS-DW1': { status: [{ key: 'Dishcare.Dishwasher.Status.SaltNearlyEmpty', value: true }] },
        'BOSCH-CM2': { status: [{ key: 'Coffee.WaterTankEmpty', value: 'empty' }] },
      },
    },
    smartthings: { token: 'st-token-1', devices: [{ deviceId: 'st-1', label: 'Washer' }], status: { 'st-1': {} } },
    lgthinq: { token: 'lg-token-1', devices: [{ deviceId: 'lg-1', alias: 'Fridge' }], states: { 'lg-1': { waterFilterInfo: { remainPercent: 50 } } } },
    homeassistant: {
      tokens: [],
      config: { location_name: 'Home', version: '2026.12.1' },
      states: { 'sensor.coffee_beans': { entity_id: 'sensor.coffee_beans', state: 'low', attributes: { consumable_item: 'Coffee beans' } } },
    },
  }
}

/**
 * Plays the browser of a Home Assistant sign-in the host started: waits for
 * the sign-in page among the URLs the host handed to the system, follows
 * the fake's redirect (on its plain-HTTP listener, which serves every host
 * name) to the loopback callback, and answers that page with its port.
 */
export async function playHomeAssistantSignIn(host, { seen = 0, ms = 10_000 } = {}) {
  const until = Date.now() + ms
  let url
  while (!url) {
    url = (await host.openedUrls()).slice(seen).find((u) => u.includes('/auth/authorize?'))
    if (!url) {
      assert.ok(Date.now() < until, 'the sign-in page was never opened')
      await new Promise((r) => setTimeout(r, 50))
    }
  }
  const authorize = new URL(url)
  const res = await fetch(`http://127.0.0.1:${host.synchub.httpPort}${authorize.pathname}${authorize.search}`, { redirect: 'manual' })
  assert.equal(res.status, 302)
  const callback = new URL(res.headers.get('location'))
  assert.equal(callback.hostname, '127.0.0.1')
  const page = await fetch(callback)
  return { status: page.status, body: await page.text(), callbackPort: Number(callback.port), url }
}
