// What the fakes of the families share: the shape of their answers and the
// answer of a service that did not start.

/** One fake operation; it answers with a value or throws the back end's error text. */
export type Handler = (...args: any[]) => unknown
export type Handlers = Record<string, Handler>

/** What a family's fake answers, by bound object. */
export interface Answers {
  App?: Handlers
  GoogleAPI?: Handlers
}

/** The first line of an armored (encrypted) note. */
export const armor = '-----BEGIN PGP MESSAGE-----'

/** Each of `names` rejects with "<Name> is unavailable in this session", as for a service that did not start. */
export function unavailable(names: Iterable<string>): Handlers {
  return Object.fromEntries(
    [...names].map((name) => [
      name,
      () => {
        throw new Error(`${name} is unavailable in this session`)
      },
    ]),
  )
}

/** A deep copy through JSON, as a record crosses the real bridge. */
export function json<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}

/**
 * Operations answered by a connected fake store when one is set (`live`),
 * else by `base` for the same name, else as without an account (`off`).
 * `shape` gives the names: a store's handlers.
 */
export function routed(
  live: () => Handlers | null,
  shape: Handlers,
  off: (names: string[]) => Handlers,
  base: Handlers = {},
): Handlers {
  const names = Object.keys(shape)
  const fallback = { ...off(names), ...base }
  return Object.fromEntries(names.map((n) => [n, (...args: unknown[]) => (live()?.[n] ?? fallback[n]!)(...args)]))
}

/** The tags of a note's front matter written as "tags: [a, b]". */
export function frontMatterTags(content: string): string[] {
  const m = /^---\n([\s\S]*?)\n---/.exec(content)
  const list = m && /^tags:\s*\[([^\]]*)\]/m.exec(m[1]!)
  return list ? list[1]!.split(',').map((t) => t.trim()).filter(Boolean) : []
}
