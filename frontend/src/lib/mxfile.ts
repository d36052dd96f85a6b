/**
 * Editable sources inside PNG images. The diagram editor writes its XML,
 * percent-encoded, into a tEXt chunk with the keyword "mxfile"; the sketch
 * editor writes its scene into one keyed by its scene type.
 */

const dataUriPrefix = 'data:image/png;base64,'
const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]

/** The alt text that marks an image as an editable diagram. */
export const diagramAlt = 'draw.io diagram'
/** The alt text of a sketch; it is editable when its PNG carries the scene. */
export const sketchAlt = 'Excalidraw Diagram'
const sceneKeyword = 'application/vnd.excalidraw+json'

/** True for "data:image/png;base64," followed by Base64 only. */
export function isPngDataUri(uri: string): boolean {
  return uri.startsWith(dataUriPrefix) && /^[A-Za-z0-9+/]*={0,2}$/.test(uri.slice(dataUriPrefix.length))
}

/** The PNG's bytes, or null when the address is not a PNG data URI. */
export function pngBytes(uri: string): Uint8Array | null {
  if (!isPngDataUri(uri)) return null
  try {
    const bin = atob(uri.slice(dataUriPrefix.length))
    return Uint8Array.from(bin, (c) => c.charCodeAt(0))
  } catch {
    return null
  }
}

/**
 * The text of the first tEXt chunk with `keyword`, or null. Walks the chunks
 * after the signature and stops at IEND or at a chunk that runs past the end
 * of the data.
 */
export function pngText(uri: string, keyword: string): string | null {
  const bytes = pngBytes(uri)
  if (!bytes || bytes.length < 8 || signature.some((b, i) => bytes[i] !== b)) return null
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  let pos = 8
  while (pos + 12 <= bytes.length) {
    const length = view.getUint32(pos)
    const type = String.fromCharCode(...bytes.subarray(pos + 4, pos + 8))
    const start = pos + 8
    const end = start + length
    if (end + 4 > bytes.length || type === 'IEND') return null
    if (type === 'tEXt') {
      const data = bytes.subarray(start, end)
      const zero = data.indexOf(0)
      if (zero > 0 && latin1(data.subarray(0, zero)) === keyword) return latin1(data.subarray(zero + 1))
    }
    pos = end + 4
  }
  return null
}

/** The diagram's XML from a PNG data URI, or "" when it holds none. */
export function readMxfile(uri: string): string {
  const text = pngText(uri, 'mxfile')
  if (text === null) return ''
  try {
    return decodeURIComponent(text)
  } catch {
    return ''
  }
}

/** True when a sketch's PNG carries the scene it was drawn from, so it can be edited again. */
export function hasSketchScene(uri: string): boolean {
  return pngText(uri, sceneKeyword) !== null
}

function latin1(bytes: Uint8Array): string {
  let s = ''
  for (const b of bytes) s += String.fromCharCode(b)
  return s
}
