import { describe, expect, it } from 'vitest'
import { hasSketchScene, isPngDataUri, readMxfile } from './mxfile'

function chunk(type: string, data: Uint8Array): number[] {
  const len = data.length
  // The reader does not check CRCs; zeros stand in for them.
  return [len >>> 24, (len >>> 16) & 255, (len >>> 8) & 255, len & 255, ...[...type].map((c) => c.charCodeAt(0)), ...data, 0, 0, 0, 0]
}
const text = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0))
const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
function png(...chunks: number[][]): string {
  return 'data:image/png;base64,' + btoa(String.fromCharCode(...signature, ...chunks.flat()))
}

const xml = '<mxfile><diagram name="Page 1">a &amp; b</diagram></mxfile>'
const mx = chunk('tEXt', text('mxfile\0' + encodeURIComponent(xml)))

describe('readMxfile', () => {
  const cases: [string, string, string][] = [
    ['the source after other chunks', png(chunk('IHDR', new Uint8Array(13)), chunk('tEXt', text('Software\0x')), mx, chunk('IEND', new Uint8Array())), xml],
    ['nothing after IEND', png(chunk('IHDR', new Uint8Array(13)), chunk('IEND', new Uint8Array()), mx), ''],
    ['no mxfile chunk', png(chunk('IHDR', new Uint8Array(13)), chunk('IEND', new Uint8Array())), ''],
    ['a chunk that runs past the end', png(mx.slice(0, 20)), ''],
    ['a bad signature', 'data:image/png;base64,' + btoa('GIF89a' + '\0'.repeat(30)), ''],
    ['bad percent-encoding', png(chunk('tEXt', text('mxfile\0%E0%A4%A')), chunk('IEND', new Uint8Array())), ''],
    ['not a PNG data URI', 'data:image/jpeg;base64,AAAA', ''],
  ]
  it.each(cases)('%s', (_n, uri, want) => expect(readMxfile(uri)).toBe(want))

  it('accepts Base64 only after the prefix', () => {
    expect(isPngDataUri('data:image/png;base64,iVBORw0KGgo=')).toBe(true)
    expect(isPngDataUri('data:image/png;base64,iVBO"onerror=x')).toBe(false)
    expect(isPngDataUri('https://x/a.png')).toBe(false)
  })
})

describe('hasSketchScene', () => {
  const scene = chunk('tEXt', text('application/vnd.excalidraw+json\0{"version":"1","encoded":"x"}'))
  const end = chunk('IEND', new Uint8Array())
  const cases: [string, string, boolean][] = [
    ['a scene among other chunks', png(chunk('IHDR', new Uint8Array(13)), mx, scene, end), true],
    ['a plain PNG', png(chunk('IHDR', new Uint8Array(13)), end), false],
    ['a scene after IEND', png(end, scene), false],
    ['a keyword that only begins alike', png(chunk('tEXt', text('application/vnd.excalidraw+jsonx\0{}')), end), false],
  ]
  it.each(cases)('%s', (_n, uri, want) => expect(hasSketchScene(uri)).toBe(want))
})
