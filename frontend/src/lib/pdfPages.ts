// PDF pages drawn into canvases by the bundled PDF reader. The window's
// content policy allows no plugins and no frames from data or blob
// addresses, so a PDF is never embedded: its pages become pictures. The
// reader is loaded on first use and parses in a worker of its own.
import type { PDFDocumentProxy } from 'pdfjs-dist'

/** The most pages a preview draws. */
export const pdfPageCap = 50

async function reader() {
  const [pdfjs, worker] = await Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')])
  pdfjs.GlobalWorkerOptions.workerSrc = worker.default
  return pdfjs
}

/** Opens a PDF from its bytes; a damaged or encrypted file is refused. */
export async function openPdf(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  const pdfjs = await reader()
  // WebAssembly decoders would need the policy to allow compiling code; the
  // script decoders do the same work.
  return pdfjs.getDocument({ data: bytes, useWasm: false, enableXfa: false }).promise
}

/** Draws page `number` (from 1) into the canvas, sized for `cssWidth` pixels on this screen. */
export async function drawPdfPage(doc: PDFDocumentProxy, number: number, canvas: HTMLCanvasElement, cssWidth: number): Promise<void> {
  const page = await doc.getPage(number)
  try {
    const natural = page.getViewport({ scale: 1 })
    const viewport = page.getViewport({ scale: (cssWidth / natural.width) * (window.devicePixelRatio || 1) })
    canvas.width = Math.floor(viewport.width)
    canvas.height = Math.floor(viewport.height)
    await page.render({ canvas, viewport }).promise
  } finally {
    page.cleanup()
  }
}

/** Base64 content as bytes. */
export function base64Bytes(data: string): Uint8Array {
  return Uint8Array.from(atob(data), (c) => c.charCodeAt(0))
}
