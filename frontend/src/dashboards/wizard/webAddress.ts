/** The wizard's check of a web source's address: public HTTPS only, with the host key approvals use. */

function privateIPv4(host: string): boolean {
  if (/^(127|10|0)\./.test(host) || host.startsWith('192.168.') || host.startsWith('169.254.')) return true
  const m = /^172\.(\d+)\./.exec(host)
  return m !== null && Number(m[1]) >= 16 && Number(m[1]) <= 31
}

function privateIPv6(host: string): boolean {
  if (!host.includes(':')) return false
  const h = host.toLowerCase()
  if (h === '::1') return true
  // fe80::/10 link-local, fc00::/7 unique-local
  return /^fe[89ab][0-9a-f]?:/.test(h) || /^f[cd][0-9a-f]{0,2}:/.test(h)
}

/** The address's host key ("host", or "host:port" for a port other than 443); null when it does not count. */
export function webHostKey(address: string): string | null {
  let url: URL
  try {
    url = new URL(address.trim())
  } catch {
    return null
  }
  if (url.protocol !== 'https:' || !url.hostname) return null
  const host = url.hostname.toLowerCase().replace(/\.$/, '')
  const bare = host.replace(/^\[|\]$/g, '')
  if (!bare || bare === 'localhost' || bare.endsWith('.localhost') || bare.endsWith('.local')) return null
  if (privateIPv4(bare) || privateIPv6(bare)) return null
  return url.port && url.port !== '443' ? `${host}:${url.port}` : host
}
